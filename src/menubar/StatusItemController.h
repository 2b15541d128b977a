#pragma once
// The one object behind the menu-bar card: shows the status item while the setting asks for it,
// keeps the card's icon in step with the page's card state, the output level, the busy text and
// the ready tick, runs the press-to-drag pipeline (each press numbered, so late results of an
// older press are dropped) and the card panel's actions. Main thread.
#include "bridge/BridgeNotifications.h"
#include "menubar/CardRules.h"
#include "menubar/MenuBarCard.h"
#include "menubar/ReadyTickModel.h"
#include "menubar/StatusItemHost.h"
#include "menubar/StatusItemServices.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DragSourceView;

class StatusItemController : public std::enable_shared_from_this<StatusItemController> {
 public:
  struct PanelPalette {
    using Color = std::array<double, 4>;
    Color fill, border, ink, value, onFill, onStroke, offFill, offStroke, press;
  };

  static constexpr double iconInterval = 1.0 / 12;
  static constexpr double pulseInterval = 1.0 / 60;
  static constexpr double pulseSeconds = 0.36;
  static constexpr double pressedAlpha = 0.55;

  // Shows the item when the setting is on. The services' now, mainQueue and renderQueue must be set.
  static std::shared_ptr<StatusItemController> create(StatusItemServices services,
                                                      std::shared_ptr<StatusItemHost> host);
  ~StatusItemController();

  // Follows the bridge's settings, card state, pulse and remote-loaded notifications.
  void observeNotifications(BridgeNotifications::Center& center);

  void applyVisibility();
  void settingsChanged();
  void cardStateChanged(const nlohmann::json& userInfo);
  void remoteStateChanged();
  // The background prerender of the page's plan: "rendering", "ready", "failed" or "idle".
  void prerenderState(const std::string& state, double fraction);
  // The icon timer's step.
  void refreshIcon();
  void pulseCard();
  // The pulse timer's step; false once the pulse is over.
  bool pulseStep();
  void appBecameActive();
  // The application went to the background: a panel hanging from the page's chip closes.
  void appResignedActive();
  // A press in the page (view coordinates): closes the panel, unless it lands on the chip the
  // panel hangs from (the page's own "showExportMenu" then toggles it).
  void pagePressed(double x, double y);
  // The main window moved, was resized or minimised: a panel hanging from the chip closes.
  void mainWindowMoved();
  // A press in another application: an open panel closes, wherever it hangs.
  void otherApplicationPressed();
  MenuBarCard::State cardImage(double level, bool forceDark) const;

  // --- the press on the card and the drag out of it ---------------------------------------------
  void prepareForPossibleDrag();
  // The file to drag now; none while it is not ready (the press then starts the drag itself
  // when its render finishes soon enough).
  std::optional<std::string> fileForDrag();
  std::optional<std::string> leadInForDrag() const;
  void cancelPending();
  // The card on its dark tile, without progress, pending or tick.
  MenuBarCard::State dragChipImage() const;
  // Every file handed to another application is kept by the render cache.
  void markHandedOut(const std::vector<std::string>& files);
  // Dims the card while it is held.
  void setPressed(bool pressed);
  DragSourceView* dragView() const { return dragView_.get(); }

  // --- the card panel ---------------------------------------------------------------------------
  void popUpExportMenu(const std::optional<StatusItemHost::Rect>& chipRect);
  void closeCardPanel();
  void panelCopy();
  void panelToggleTail();
  void setFade(const std::string& which, double seconds);
  void stepFade(const std::string& which, int direction, int steps);
  void toggleFade(const std::string& which);
  void cardHover(bool inside);
  // A script for the page, without waiting for it; nothing without a page.
  void pageScript(const std::string& script);
  PanelPalette panelPalette() const;
  double fadeLength(const std::string& which) const;
  // When the panel's copy tile last copied.
  std::optional<double> copiedAt() const { return copiedAt_; }

  // --- state, read by the views and tests -------------------------------------------------------
  bool isShown() const { return shown_; }
  const std::optional<std::string>& busyText() const { return busyText_; }
  const CardRules::CardState& card() const { return card_; }
  bool fxTailOn() const { return card_.fxTail; }
  const ReadyTickModel& tickModel() const { return tickModel_; }
  int64_t generation() const { return generation_; }
  const std::optional<std::string>& renderedURL() const { return renderedURL_; }
  bool dragWanted() const { return dragWanted_; }
  bool notReady() const { return notReady_; }
  double statusButtonAlpha() const { return statusButtonAlpha_; }
  double lastDrawnLevel() const { return lastDrawnLevel_; }
  bool needsRedraw() const { return needsRedraw_; }
  const std::string& toolTip() const { return toolTip_; }
  double now() const { return services_.now(); }

 private:
  StatusItemController(StatusItemServices services, std::shared_ptr<StatusItemHost> host);

  void install();
  void setBusy(const std::optional<std::string>& text);
  void refreshToolTip(const std::optional<std::string>& fileName);
  bool settingOn() const;
  void planArrived(int64_t press, const std::optional<std::string>& plan);
  void stackPress(int64_t press);
  void dragSourceResolved(int64_t press, const std::string& plan, const std::optional<std::string>& source);
  void finish(int64_t press, const std::optional<std::string>& file, const std::optional<std::string>& lead,
              std::exception_ptr failure, std::optional<double> startedAt);
  void startDragItself(const std::string& file);

  StatusItemServices services_;
  std::shared_ptr<StatusItemHost> host_;
  std::vector<std::shared_ptr<void>> observers_;

  bool shown_ = false;
  int64_t generation_ = 0;
  std::optional<std::string> renderedURL_;
  std::optional<std::string> renderedLeadURL_;
  bool dragWanted_ = false;
  bool notReady_ = false;
  std::optional<std::string> busyText_;
  std::shared_ptr<DragSourceView> dragView_;
  double statusButtonAlpha_ = 1.0;
  CardRules::CardState card_;
  ReadyTickModel tickModel_;
  MainQueue::Handle iconTimer_;
  double lastDrawnLevel_ = -1;
  bool needsRedraw_ = true;
  MainQueue::Handle pulseTimer_;
  double pulseStarted_ = 0;
  bool remoteDownloading_ = false;
  bool panelAtChip_ = false;
  std::optional<StatusItemHost::Rect> chipRect_;
  std::optional<double> copiedAt_;
  std::string toolTip_;
};
