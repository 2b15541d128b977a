/*
 * Drives the menu-bar card from three sides: notifications and prerender reports change its state,
 * a press prepares a file to drag, and the panel's buttons change settings and tell the page. Most
 * state changes only set needsRedraw_, and the repeating icon timer then draws. A press runs as a
 * chain, from prepareForPossibleDrag through planArrived to a render on the render queue and back
 * to finish on the main queue; the chain carries the press number and stops when a newer press has
 * begun. The controller must be held by a shared_ptr, because callbacks reach it through
 * weak_from_this.
 */
#include "menubar/StatusItemController.h"

#include "bridge/BridgeNotifications.h"
#include "menubar/DragSourceView.h"
#include "state/ExportProgress.h"

#include <algorithm>
#include <cmath>

namespace {

std::string lastComponent(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool startsWith(const std::optional<std::string>& text, const std::string& prefix) {
  return text && text->rfind(prefix, 0) == 0;
}

}  // namespace

// Two steps, because weak_from_this gives nothing usable inside the constructor, and the timer and
// drag view that applyVisibility may set up both need it.
std::shared_ptr<StatusItemController> StatusItemController::create(StatusItemServices services,
                                                                   std::shared_ptr<StatusItemHost> host) {
  std::shared_ptr<StatusItemController> controller(new StatusItemController(std::move(services), std::move(host)));
  controller->applyVisibility();
  return controller;
}

StatusItemController::StatusItemController(StatusItemServices services, std::shared_ptr<StatusItemHost> host)
    : services_(std::move(services)), host_(std::move(host)) {}

StatusItemController::~StatusItemController() {
  if (iconTimer_) iconTimer_->cancel();
  if (pulseTimer_) pulseTimer_->cancel();
}

void StatusItemController::observeNotifications(BridgeNotifications::Center& center) {
  std::weak_ptr<StatusItemController> weak = weak_from_this();
  auto on = [&](const char* name, std::function<void(StatusItemController&, const nlohmann::json&)> action) {
    observers_.push_back(center.observe(name, [weak, action](const nlohmann::json& info) {
      if (auto self = weak.lock()) action(*self, info);
    }));
  };
  on(BridgeNotifications::settingsChanged, [](StatusItemController& c, const nlohmann::json&) { c.settingsChanged(); });
  on(BridgeNotifications::menuBarState,
     [](StatusItemController& c, const nlohmann::json& info) { c.cardStateChanged(info); });
  on(BridgeNotifications::menuBarPulse, [](StatusItemController& c, const nlohmann::json&) { c.pulseCard(); });
  on(BridgeNotifications::remoteLoaded, [](StatusItemController& c, const nlohmann::json&) { c.remoteStateChanged(); });
}

bool StatusItemController::settingOn() const {
  return services_.settings ? services_.settings().menuBarDragEnabled : true;
}

// Acts only on a change, so it can run after every settings notification without restarting the
// timer or resetting the tool tip.
void StatusItemController::applyVisibility() {
  bool on = settingOn();
  if (on && !shown_) {
    install();
  } else if (!on && shown_) {
    if (iconTimer_) iconTimer_->cancel();
    iconTimer_.reset();
    host_->hide();
    // A render still under way may finish later; startDragItself checks for this missing view and
    // starts nothing.
    dragView_.reset();
    shown_ = false;
  }
}

void StatusItemController::install() {
  host_->show();
  shown_ = true;
  // The controller owns the view, so the view gets only a weak pointer back; a shared one would
  // keep both alive forever.
  dragView_ = std::make_shared<DragSourceView>(weak_from_this(), host_);
  host_->setImage(cardImage(0, false));
  toolTip_ = CardRules::defaultToolTip;
  host_->setToolTip(toolTip_);
  if (iconTimer_) iconTimer_->cancel();
  if (services_.repeating) {
    std::weak_ptr<StatusItemController> weak = weak_from_this();
    iconTimer_ = services_.repeating(iconInterval, [weak] {
      if (auto self = weak.lock()) self->refreshIcon();
    });
  }
}

void StatusItemController::settingsChanged() {
  applyVisibility();
  host_->redrawPanel();
}

void StatusItemController::cardStateChanged(const nlohmann::json& userInfo) {
  card_ = CardRules::cardState(userInfo);
  // Marks the work as seen, without which a later ready result shows no tick.
  if (card_.pending && !card_.bars.empty()) tickModel_.startWork();
  refreshToolTip(std::nullopt);
  host_->redrawPanel();
  remoteStateChanged();
  needsRedraw_ = true;
}

// Clears only a text that begins with "Downloading", so a render text set by a press stays. While
// the sound is remote and not ready, the downloading text replaces whatever was shown.
void StatusItemController::remoteStateChanged() {
  bool remote = services_.remoteSource && services_.remoteSource();
  bool ready = services_.remoteSourceReady && services_.remoteSourceReady();
  if (!remote || ready) {
    remoteDownloading_ = false;
    if (startsWith(busyText_, "Downloading")) setBusy(std::nullopt);
  } else {
    remoteDownloading_ = true;
    setBusy(CardRules::downloading);
  }
}

void StatusItemController::setBusy(const std::optional<std::string>& text) {
  if (text == busyText_) return;
  busyText_ = text;
  needsRedraw_ = true;
}

void StatusItemController::refreshToolTip(const std::optional<std::string>& fileName) {
  toolTip_ = CardRules::toolTip(card_, fileName);
  if (shown_) host_->setToolTip(toolTip_);
}

void StatusItemController::prerenderState(const std::string& state, double fraction) {
  card_.pending = false;
  if (state == "rendering") {
    tickModel_.startWork();
    setBusy(CardRules::renderingText(fraction));
  } else if (state == "failed") {
    tickModel_.finished(false, false, false, services_.now());
    notReady_ = false;
    setBusy(CardRules::exportStopped);
  } else {
    bool active = services_.appActive && services_.appActive();
    // Any state other than rendering and failed ends up here and counts as finished, but only
    // "ready" can arm the tick.
    tickModel_.finished(state == "ready", active, !card_.bars.empty(), services_.now());
    needsRedraw_ = true;
    notReady_ = false;
    if (CardRules::clearedByPrerender(busyText_)) setBusy(std::nullopt);
  }
}

void StatusItemController::refreshIcon() {
  double now = services_.now();
  double level = CardRules::level(services_.outputRms ? services_.outputRms() : 0);
  bool hasBars = !card_.bars.empty();
  // Compared with the level last drawn, not the last one read, so a slow drift adds up: after a
  // draw at 0.50, 0.53 is skipped and 0.56 redraws.
  if (hasBars && std::abs(level - lastDrawnLevel_) > 0.04) needsRedraw_ = true;
  auto progress = MenuBarCard::progress(busyText_);
  using Kind = MenuBarCard::Progress::Kind;
  if (progress.kind == Kind::indeterminate) needsRedraw_ = true;
  bool workShows = progress.kind == Kind::fraction || progress.kind == Kind::indeterminate ||
                   (progress.kind == Kind::none && card_.pending);
  // The tick gives way to newer work. cancel leaves workSeen alone, so that work can still earn
  // its own tick.
  if (hasBars && workShows && tickModel_.isActive(now)) {
    tickModel_.cancel();
    needsRedraw_ = true;
  }
  if (tickModel_.expire(now)) needsRedraw_ = true;
  if (!needsRedraw_) return;
  lastDrawnLevel_ = level;
  needsRedraw_ = false;
  if (shown_) host_->setImage(cardImage(level, false));
}

// With forceDark the state leaves out progress, pending and tick, so a dragged chip shows the
// plain composition even during a render.
MenuBarCard::State StatusItemController::cardImage(double level, bool forceDark) const {
  double now = services_.now();
  MenuBarCard::State state;
  state.bars = card_.bars;
  state.level = level;
  if (!forceDark) state.progress = MenuBarCard::progress(busyText_);
  // One pass takes 1.3 s: at now = 3.25 the remainder is 0.65 and the phase 0.5. A negative time
  // is raised to 0, since fmod would keep its sign.
  state.sweep = std::fmod(std::max(now, 0.0), 1.3) / 1.3;
  state.onDarkTile = forceDark;
  state.pending = !forceDark && card_.pending;
  state.tick = !forceDark && tickModel_.isActive(now);
  return state;
}

void StatusItemController::pulseCard() {
  // No pulse while the card is pressed, as both set the same alpha. setPressed(false) assigns
  // exactly 1.0, so the plain comparison works.
  if (!shown_ || statusButtonAlpha_ != 1.0) return;
  if (pulseTimer_) pulseTimer_->cancel();
  pulseTimer_.reset();
  pulseStarted_ = services_.now();
  if (!services_.repeating) return;
  std::weak_ptr<StatusItemController> weak = weak_from_this();
  pulseTimer_ = services_.repeating(pulseInterval, [weak] {
    if (auto self = weak.lock()) self->pulseStep();
  });
}

bool StatusItemController::pulseStep() {
  // Measured from the start time, so late timer steps make the fade coarser but not longer. The
  // alpha falls from 1 to 0.45 at t = 0.5 and climbs back.
  double t = std::clamp((services_.now() - pulseStarted_) / pulseSeconds, 0.0, 1.0);
  if (t < 1) {
    host_->setAlpha(1 - 0.55 * std::sin(M_PI * t));
    return true;
  }
  if (pulseTimer_) pulseTimer_->cancel();
  pulseTimer_.reset();
  // Not simply 1: a press may have begun during the pulse, and its dimming then has to remain.
  host_->setAlpha(statusButtonAlpha_);
  return false;
}

void StatusItemController::appBecameActive() {
  tickModel_.activated(services_.now());
  needsRedraw_ = true;
}

void StatusItemController::appResignedActive() {
  if (panelAtChip_) closeCardPanel();
}

void StatusItemController::pagePressed(double x, double y) {
  if (!host_->panelOpen()) return;
  // A press on the chip itself is left to popUpExportMenu, which closes the panel hanging there;
  // closing it here first would make that same click open it again. The far edges are outside:
  // with x 100 and width 40, 100 hits and 140 does not.
  const auto& chip = chipRect_;
  bool onChip =
      panelAtChip_ && chip && x >= chip->x && x < chip->x + chip->width && y >= chip->y && y < chip->y + chip->height;
  if (!onChip) closeCardPanel();
}

void StatusItemController::mainWindowMoved() {
  if (panelAtChip_) closeCardPanel();
}

void StatusItemController::otherApplicationPressed() {
  if (host_->panelOpen()) closeCardPanel();
}

// --- press and drag ---------------------------------------------------------------------------

void StatusItemController::prepareForPossibleDrag() {
  // The number names this press. Answers that come back later are compared with generation_, so
  // work begun for an earlier press cannot hand over its file.
  int64_t press = ++generation_;
  tickModel_.cancel();
  // Forgets the files of the press before, so fileForDrag can hand out only what this press
  // rendered.
  renderedURL_.reset();
  renderedLeadURL_.reset();
  dragWanted_ = false;
  notReady_ = false;
  if (!services_.askPlan) return;
  bool remote = services_.remoteSource && services_.remoteSource();
  setBusy(remote ? CardRules::downloading : CardRules::rendering);
  std::weak_ptr<StatusItemController> weak = weak_from_this();
  services_.askPlan([weak, press](const std::optional<std::string>& plan) {
    if (auto self = weak.lock()) self->planArrived(press, plan);
  });
}

void StatusItemController::planArrived(int64_t press, const std::optional<std::string>& plan) {
  if (press != generation_ || !plan) {
    setBusy(std::nullopt);
    return;
  }
  if (CardRules::isStackPlan(*plan)) {
    stackPress(press);
    return;
  }
  if (!services_.resolveSource) {
    setBusy(std::nullopt);
    return;
  }
  std::weak_ptr<StatusItemController> weak = weak_from_this();
  services_.resolveSource([weak, press, plan = *plan](const std::optional<std::string>& source) {
    if (auto self = weak.lock()) self->dragSourceResolved(press, plan, source);
  });
}

void StatusItemController::stackPress(int64_t press) {
  // Fetched here on the main thread and run on the render queue. An empty function means there is
  // nothing to render.
  auto render = services_.stackRender ? services_.stackRender() : std::function<std::string()>();
  if (!render) {
    setBusy(std::nullopt);
    return;
  }
  refreshToolTip("Soundstack mix");
  std::weak_ptr<StatusItemController> weak = weak_from_this();
  auto main = services_.mainQueue;
  services_.renderQueue([weak, press, render, main] {
    std::optional<std::string> file;
    std::exception_ptr failure;
    try {
      file = render();
    } catch (...) {
      failure = std::current_exception();
    }
    main([weak, press, file, failure] {
      // No start time, so finish puts no limit on how late the drag may still begin.
      if (auto self = weak.lock()) self->finish(press, file, std::nullopt, failure, std::nullopt);
    });
  });
}

void StatusItemController::dragSourceResolved(int64_t press, const std::string& plan,
                                              const std::optional<std::string>& source) {
  if (press != generation_) return;
  auto job = source && services_.selectionJob ? services_.selectionJob(plan, *source) : std::nullopt;
  if (!job) {
    setBusy(std::nullopt);
    return;
  }
  // Every press verifies its export: a file that just failed its check never leaves unchecked.
  if (services_.renderingElsewhere && services_.renderingElsewhere(*job)) {
    // Rendering is left to the one already running. notReady_ makes fileForDrag refuse and keeps
    // cancelPending from clearing the text, until prerenderState reports the end.
    notReady_ = true;
    dragWanted_ = false;
    setBusy(CardRules::rendering);
    return;
  }
  refreshToolTip(lastComponent(job->sourceURL));
  bool leadPair = services_.readFlag && services_.readFlag("menuBarLeadInPair");
  double startedAt = services_.now();
  std::weak_ptr<StatusItemController> weak = weak_from_this();
  auto main = services_.mainQueue;
  auto render = services_.renderer ? services_.renderer() : nullptr;
  auto leadInJob = services_.leadInJob;
  services_.renderQueue([weak, press, job = *job, leadPair, startedAt, main, render, leadInJob] {
    auto report = [weak, press, main](double fraction) {
      main([weak, press, fraction] {
        auto self = weak.lock();
        // Progress arrives through the main queue, possibly after a newer press, whose text it
        // must not overwrite.
        if (!self || press != self->generation_) return;
        self->setBusy(CardRules::renderingText(fraction));
        if (self->services_.emit) self->services_.emit("exportProgress", {{"fraction", fraction}});
      });
    };
    std::optional<std::string> file, lead;
    std::exception_ptr failure;
    try {
      if (!render) throw std::runtime_error("no renderer");
      file = ExportProgress::run(report, nullptr, [&] { return render(job); });
    } catch (...) {
      failure = std::current_exception();
    }
    // The lead-in is an extra: it is rendered only after the main file succeeded, and its failure
    // is swallowed so the drag goes ahead without it.
    if (leadPair && file && leadInJob) {
      try {
        if (auto leadJob = leadInJob(job)) lead = render(*leadJob);
      } catch (...) {
      }
    }
    main([weak, press, file, lead, failure, startedAt] {
      if (auto self = weak.lock()) self->finish(press, file, lead, failure, startedAt);
    });
  });
}

void StatusItemController::finish(int64_t press, const std::optional<std::string>& file,
                                  const std::optional<std::string>& lead, std::exception_ptr failure,
                                  std::optional<double> startedAt) {
  if (press != generation_) return;
  // Stored before any drag starts, because leadInForDrag answers only when both are set.
  renderedURL_ = file;
  renderedLeadURL_ = lead;
  if (failure || !file) {
    // A soundstack that failed is reported like a selection: the card and the page both hear it.
    dragWanted_ = false;
    setBusy(CardRules::exportStopped);
    if (services_.emit && services_.failureText)
      services_.emit("exportFailed", {{"message", services_.failureText(failure)}});
    return;
  }
  setBusy(std::nullopt);
  // The pointer may have moved before the file existed, and the drag then starts from here. For a
  // selection this holds only within selfDragSeconds of startedAt; after that the file waits in
  // renderedURL_ for the next fileForDrag.
  if (dragWanted_ && (!startedAt || services_.now() - *startedAt < CardRules::selfDragSeconds)) startDragItself(*file);
}

void StatusItemController::startDragItself(const std::string& file) {
  if (!dragView_) return;
  dragWanted_ = false;
  if (!host_->primaryButtonHeld()) return;
  dragView_->clearPress();
  setPressed(false);
  dragView_->beginDrag(file);
}

// An empty answer has two meanings. Without a plan, during a download or with notReady_ set the
// drag is refused; otherwise the wish is noted in dragWanted_ and finish may start the drag when
// the file arrives.
std::optional<std::string> StatusItemController::fileForDrag() {
  if (!card_.hasPlan || remoteDownloading_ || notReady_) return std::nullopt;
  if (renderedURL_) return renderedURL_;
  dragWanted_ = true;
  return std::nullopt;
}

std::optional<std::string> StatusItemController::leadInForDrag() const {
  if (!renderedURL_ || !renderedLeadURL_) return std::nullopt;
  // The file may have been removed since it was rendered; then the main file goes alone.
  if (services_.fileExists && !services_.fileExists(*renderedLeadURL_)) return std::nullopt;
  return renderedLeadURL_;
}

// Drops the wish but not the render, whose file finish still stores.
void StatusItemController::cancelPending() {
  dragWanted_ = false;
  if (!notReady_) setBusy(std::nullopt);
}

MenuBarCard::State StatusItemController::dragChipImage() const {
  return cardImage(std::max(lastDrawnLevel_, 0.0), true);
}

void StatusItemController::markHandedOut(const std::vector<std::string>& files) {
  if (services_.markHandedOut)
    for (const auto& file : files) services_.markHandedOut(file);
}

void StatusItemController::setPressed(bool pressed) {
  statusButtonAlpha_ = pressed ? pressedAlpha : 1.0;
  if (shown_) host_->setAlpha(statusButtonAlpha_);
}

// --- the card panel ---------------------------------------------------------------------------

void StatusItemController::pageScript(const std::string& script) {
  if (services_.evaluate) services_.evaluate(script);
}

void StatusItemController::popUpExportMenu(const std::optional<StatusItemHost::Rect>& chipRect) {
  if (!chipRect) {
    panelAtChip_ = false;
    host_->openPanel(std::nullopt);
    host_->redrawPanel();
    return;
  }
  if (host_->panelOpen()) {
    bool wasAtChip = panelAtChip_;
    closeCardPanel();
    // A click on the chip closes the panel hanging from it.
    if (wasAtChip) return;
  }
  // Set before the panel opens, because panelPalette picks its colours by this flag.
  panelAtChip_ = true;
  chipRect_ = chipRect;
  host_->openPanel(chipRect);
  host_->redrawPanel();
  pageScript("window.exportChipPanel && window.exportChipPanel(true)");
}

void StatusItemController::closeCardPanel() {
  host_->closePanel();
  if (panelAtChip_) {
    panelAtChip_ = false;
    pageScript("window.exportChipPanel && window.exportChipPanel(false)");
  }
}

void StatusItemController::panelCopy() {
  pageScript("window.exportToClipboard && window.exportToClipboard()");
  copiedAt_ = services_.now();
  host_->redrawPanel();
  if (services_.after) {
    std::weak_ptr<StatusItemController> weak = weak_from_this();
    services_.after(1.3, [weak] {
      if (auto self = weak.lock()) self->host_->redrawPanel();
    });
  }
}

void StatusItemController::panelToggleTail() {
  pageScript("window.toggleFxTail && window.toggleFxTail()");
  // Flipped at once so the panel answers without waiting; the next cardStateChanged replaces card_
  // as a whole with the reported state.
  card_.fxTail = !card_.fxTail;
  host_->redrawPanel();
}

double StatusItemController::fadeLength(const std::string& which) const {
  if (!services_.settings) return 0;
  auto settings = services_.settings();
  return which == "in" ? settings.compositionFadeInSeconds : settings.compositionFadeOutSeconds;
}

void StatusItemController::setFade(const std::string& which, double seconds) {
  // Only a length above 0 is remembered, so switching a fade off leaves the last real length to
  // come back to.
  if (seconds > 0 && services_.writeNumber) services_.writeNumber("compFadeLast_" + which, seconds);
  if (services_.settings && services_.updateSettings) {
    auto settings = services_.settings();
    (which == "in" ? settings.compositionFadeInSeconds : settings.compositionFadeOutSeconds) = seconds;
    services_.updateSettings(settings);
  }
  pageScript(CardRules::fadeScript(which, seconds));
  host_->redrawPanel();
}

void StatusItemController::stepFade(const std::string& which, int direction, int steps) {
  setFade(which, CardRules::steppedFade(fadeLength(which), direction, steps));
}

void StatusItemController::toggleFade(const std::string& which) {
  double current = fadeLength(which);
  // The old length is saved here because setFade sees only the new one: a fade of 1.5 is written
  // as 1.5 before the switch.
  if (current > 0 && services_.writeNumber) services_.writeNumber("compFadeLast_" + which, current);
  std::optional<double> fallback;
  if (services_.settings) {
    auto settings = services_.settings();
    fallback = which == "in" ? settings.compositionDefaultFadeIn : settings.compositionDefaultFadeOut;
  }
  setFade(which, CardRules::toggledFade(current, fallback));
}

void StatusItemController::cardHover(bool inside) {
  pageScript(std::string("window.cardHoverLink && window.cardHoverLink(") + (inside ? "true" : "false") + ")");
}

StatusItemController::PanelPalette StatusItemController::panelPalette() const {
  auto rgb = [](double r, double g, double b, double a = 1) {
    return PanelPalette::Color{r / 255, g / 255, b / 255, a};
  };
  auto white = [](double a) { return PanelPalette::Color{1, 1, 1, a}; };
  auto black = [](double a) { return PanelPalette::Color{0, 0, 0, a}; };
  // Away from the chip the panel has fixed dark colours whatever the theme.
  if (!panelAtChip_)
    return {rgb(28, 31, 44), white(0.95), {0.96, 0.96, 0.96, 1}, white(1),   white(0.16),
            white(0.55),     white(0.05), white(0.12),           white(0.16)};
  std::string theme = services_.settings ? services_.settings().theme : "dark";
  if (theme == "light")
    return {rgb(246, 246, 243),       rgb(182, 179, 171), rgb(38, 38, 42), rgb(58, 86, 200), rgb(227, 231, 247),
            rgb(109, 123, 240, 0.78), black(0.035),       black(0.12),     black(0.08)};
  // Any theme other than light and deep gets the dark set; deep differs only in the second colour.
  return {rgb(28, 31, 44),    theme == "deep" ? rgb(5, 5, 6) : rgb(10, 10, 10),
          rgb(240, 240, 236), rgb(169, 182, 232),
          rgb(40, 46, 80),    rgb(169, 182, 232, 0.78),
          white(0.04),        white(0.11),
          white(0.12)};
}
