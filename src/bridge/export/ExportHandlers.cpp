/*
 * Turns the page's export and drag requests into render jobs and hands the resulting files to the
 * user. A selection or plan export first resolves its source, which may mean fetching an online
 * original, while a composition export uses the loaded local file; all of them end in runExport,
 * which consults the render cache, renders in the background and returns to the main queue for the
 * hand-over and the reply. Plain file drags and copies skip the renderer, except that dragging the
 * sound under audition renders its edits first. Callbacks that wait hold the bridge weakly and
 * check it again before using it.
 */
#include "bridge/export/ExportHandlers.h"

#include "audition/PreviewPlayer.h"
#include "bridge/NativeBridge.h"
#include "bridge/export/ExportHandOver.h"
#include "bridge/export/ExportJobBuilder.h"
#include "bridge/online/OnlineSources.h"
#include "export/CompositionRenderPipeline.h"
#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/Log.h"
#include "platform/queues/MainQueue.h"
#include "state/AppNotices.h"
#include "state/ExportProgress.h"

#include <algorithm>
#include <cmath>
#include <variant>

namespace ExportHandlers {

namespace {

using json = nlohmann::json;
using Job = std::variant<SelectionExportJob, CompositionExportJob>;

// Said when the bridge went away while a reply waited: the page's promise still settles.
constexpr const char* closing = "The application is closing";

// The real path of a page path that lies under the allowed roots; none otherwise. Handing out
// this path (not the page's text) keeps a link swapped after the check from leading elsewhere.
std::optional<std::string> allowedRealPath(NativeBridge& bridge, const std::string& path) {
  // The path is resolved first and checked afterwards, so the roots are compared with the place a
  // link leads to, not the place where the link lies. A path that cannot be resolved is refused.
  auto real = Paths::resolved(path);
  if (!real || !bridge.allowedRoots().isAllowed(*real)) return std::nullopt;
  return real;
}

std::optional<std::string> loadedSound(NativeBridge& bridge) { return bridge.previewPlayer().sourceURL; }

// The render cache protocol, then the render on a user-initiated queue.
void runExport(NativeBridge& bridge, Job job, bool toClipboard, const PageReply& reply) {
  // The same key context serves the lookup here and the cached render below, so both describe the
  // export alike. When no key can be made, the lookup is skipped and the job goes straight to the
  // render.
  auto keyContext = ExportJobBuilder::keyContext(bridge);
  auto key = std::visit([&](const auto& j) { return ExportRenderCache::key(j, keyContext); }, job);
  if (key) {
    auto state = bridge.exportRenderCache().state(*key);
    if (state.kind == ExportRenderCache::State::Kind::ready) {
      // No render runs for a cached file, so the clipping found when it was made is reported from
      // the cache entry.
      if (state.clipped > 0 && bridge.webView())
        bridge.emit("exportProgress", {{"fraction", 1.0}, {"clipped", state.clipped}});
      ExportHandOver::handOver(bridge, state.url, toClipboard);
      reply.value(Paths::lastComponent(state.url));
      return;
    }
    // The same export is already being rendered, so no second job is started. The page receives
    // this word as the error and can tell it from a real failure.
    if (state.kind == ExportRenderCache::State::Kind::rendering) {
      reply.error("RENDERING");
      return;
    }
  }
  // Taken before the job is queued, so time spent waiting in the queue counts towards the drag
  // window too. Without a clock the start is 0, and handOverAfterRender then rules out a drag.
  auto& clock = bridge.calls().monotonicSeconds;
  double startedAt = clock ? clock() : 0;
  // The render context is built now and captured by value, so the background job does not read the
  // bridge. The cache is captured through its shared handle for the same reason.
  auto context = ExportJobBuilder::renderContext(bridge);
  std::weak_ptr<NativeBridge> weak = bridge.weak_from_this();
  GlobalQueue::async(GlobalQueue::Priority::userInitiated, [weak, job = std::move(job), keyContext, context,
                                                            cache = bridge.sharedExportRenderCache(), toClipboard,
                                                            startedAt, reply] {
    // Progress is reported from the render, so each step hops to the main queue before it touches
    // the bridge. Steps that arrive after the bridge or its web view is gone are dropped.
    auto report = [weak](double fraction) {
      MainQueue::async([weak, fraction] {
        auto self = weak.lock();
        if (self && self->webView()) self->emit("exportProgress", {{"fraction", fraction}});
      });
    };
    std::string url;
    std::exception_ptr failure;
    int64_t clipped = 0;
    try {
      url = ExportProgress::run(report, nullptr, [&] {
        std::string file =
            std::holds_alternative<SelectionExportJob>(job)
                ? SelectionRenderPipeline::renderCached(std::get<SelectionExportJob>(job), keyContext, context, *cache)
                : CompositionRenderPipeline::renderCached(std::get<CompositionExportJob>(job), keyContext, context,
                                                          *cache);
        // The count is read inside the run, straight after the render it belongs to, and carried
        // out in a local for the main queue.
        clipped = ExportProgress::clipped();
        return file;
      });
    } catch (...) {
      // An exception must not leave the queued block, so it is stored and turned into the reply's
      // text on the main queue.
      failure = std::current_exception();
    }
    MainQueue::async([weak, url, failure, clipped, toClipboard, startedAt, reply] {
      // A failure is answered before the bridge is looked at, because its text does not need the
      // bridge.
      if (failure) {
        reply.error(ExportHandOver::exportFailureText(failure));
        return;
      }
      auto self = weak.lock();
      if (!self) {
        reply.error(closing);
        return;
      }
      // The page hears of audio cut at full scale by a PCM format with the last progress.
      if (clipped > 0 && self->webView()) self->emit("exportProgress", {{"fraction", 1.0}, {"clipped", clipped}});
      // The result of the hand-over is not passed on: the page gets the file's name whether or not
      // a drag began.
      ExportHandOver::handOverAfterRender(*self, url, toClipboard, startedAt);
      reply.value(Paths::lastComponent(url));
    });
  });
}

// The source of a selection or plan export, or the reply that there is none.
void withSource(NativeBridge& bridge, const PageReply& reply,
                std::function<void(NativeBridge&, const std::string&)> then) {
  // Finding the source can take as long as a download, so the bridge is held weakly and checked
  // again before the job is built. The function passed in as then gets a live bridge and a source;
  // every other outcome is answered here.
  std::weak_ptr<NativeBridge> weak = bridge.weak_from_this();
  resolveExportSource(bridge, [weak, reply, then = std::move(then)](const std::optional<std::string>& source) {
    auto self = weak.lock();
    if (!self) {
      reply.error(closing);
      return;
    }
    if (!source) {
      // A remote path means that an original was expected but not obtained; otherwise no usable
      // local file was loaded.
      reply.error(self->previewPlayer().remoteSourcePath ? "The original couldn't be downloaded for export"
                                                         : "No loaded file");
      return;
    }
    then(*self, *source);
  });
}

void exportSelectionAndDrag(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  auto start = arguments.number(0);
  auto end = arguments.number(1);
  // Written as a negated comparison, so a reversed or empty range fails as well as a very short
  // one: 2.0 to 2.005 is refused, 2.0 to 2.5 passes. Infinite and NaN bounds are turned away
  // before it.
  if (!start || !end || !std::isfinite(*start) || !std::isfinite(*end) || !(*end - *start > 0.01)) {
    reply.error("Invalid selection range");
    return;
  }
  // The argument list is copied because the callback may run long after this call has returned.
  // The positions are fixed: 2 reverse, 3 clipboard, 4 loop fade, 5 mirror, 6 seam from end, 7
  // cycles, 8 skip the check, 9 loop.
  json args = arguments.list();
  withSource(bridge, reply, [start = *start, end = *end, args, reply](NativeBridge& b, const std::string& source) {
    PageArguments a(args);
    ExportPlan::Values plan;
    plan.start = start;
    plan.end = end;
    plan.reverse = a.boolean(2).value_or(false);
    plan.loopFade = a.number(4).value_or(0);
    if (!std::isfinite(plan.loopFade)) plan.loopFade = 0;
    plan.mirror = a.boolean(5).value_or(false);
    plan.seamFromEnd = a.boolean(6).value_or(false);
    // Clamped in 64 bits before the cast to int, so a huge page value ends at maxCycles instead of
    // wrapping; 0 and negative counts become 1.
    plan.cycles = int(std::clamp<int64_t>(a.integer(7).value_or(1), 1, ExportPlan::maxCycles));
    plan.loop = a.boolean(9).value_or(false);
    // The bridge's sources are read here, once the original is at hand, while the range is the one
    // the page sent with the call.
    auto job = ExportPlan::selectionExportJob(plan, source, ExportJobBuilder::sources(b));
    job.skipVerify = a.boolean(8).value_or(false);
    runExport(b, std::move(job), a.boolean(3).value_or(false), reply);
  });
}

void exportPlanAndDrag(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  auto plan = arguments.text(0);
  if (!plan) {
    reply.error("No export plan");
    return;
  }
  bool toClipboard = arguments.boolean(1).value_or(false);
  bool skipVerify = arguments.boolean(2).value_or(false);
  withSource(bridge, reply, [plan = *plan, toClipboard, skipVerify, reply](NativeBridge& b, const std::string& source) {
    auto job = ExportJobBuilder::selectionExportJob(b, plan, source);
    // The plan's text is interpreted only now that the source is known, so a plan that yields no
    // job is reported after any download.
    if (!job) {
      reply.error("Nothing to export");
      return;
    }
    job->skipVerify = skipVerify;
    runExport(b, std::move(*job), toClipboard, reply);
  });
}

void exportCompositionAndDrag(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  // This export does not go through withSource: it needs a loaded local file under the allowed
  // roots and does not fetch an online original.
  auto source = loadedSound(bridge);
  if (!source || !bridge.allowedRoots().isAllowed(*source)) {
    reply.error("No loaded file");
    return;
  }
  auto job = ExportJobBuilder::compositionExportJob(bridge, *source, arguments.number(0), arguments.number(1),
                                                    double(arguments.integer(2).value_or(1)),
                                                    arguments.boolean(4).value_or(false));
  job.skipVerify = arguments.boolean(5).value_or(false);
  runExport(bridge, std::move(job), arguments.boolean(3).value_or(false), reply);
}

// The edited copy is rendered in the background and dragged when it is ready, but only while the
// button is still held; otherwise the user is told instead of being left with a grabbed pointer.
void dragAuditionedCopy(NativeBridge& bridge, AuditionedCopy::Settings settings, const std::string& realPath) {
  // The settings carry the loaded sound's path as the player knows it; the render reads the
  // resolved path that passed the roots check.
  settings.file = realPath;
  std::weak_ptr<NativeBridge> weak = bridge.weak_from_this();
  GlobalQueue::async(GlobalQueue::Priority::userInitiated, [weak, settings] {
    SelectionRenderPipeline::Context context;
    context.normalizeExports = settings.normalize;
    context.paramCurves = settings.paramCurves;
    std::string copy = AuditionedCopy::render(settings, SelectionRenderPipeline::Stages::standard(context));
    MainQueue::async([weak, copy] {
      auto self = weak.lock();
      if (!self || !self->webView()) return;
      auto& services = self->services();
      bool held = services.primaryButtonHeld && services.primaryButtonHeld();
      // A drag that the desktop refuses falls through to the log and the notice, just like a
      // button released too early.
      if (held && services.beginFileDrag && services.beginFileDrag({copy}, BridgeServices::DragKind::rows)) return;
      Log::write("TAMBRELIX: edited copy ready after the button was released, not dragged: " + copy);
      self->appNotices().enqueue(lateCopyNotice);
    });
  });
}

void beginFileDrag(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  auto& drag = bridge.services().beginFileDrag;
  // The page may send a list or a single path. Files in a list are dragged as they are on disk,
  // even when the loaded sound is among them; paths that fail the check are left out and the rest
  // still go.
  if (auto paths = arguments.paths(0)) {
    std::vector<std::string> kept;
    for (const auto& path : *paths)
      if (auto real = allowedRealPath(bridge, path)) kept.push_back(*real);
    if (!kept.empty() && bridge.webView() && drag) drag(kept, BridgeServices::DragKind::rows);
    reply.null();
    return;
  }
  auto path = arguments.path(0);
  // Answered before the drag is tried, so the page does not wait for an edited copy to render.
  reply.null();
  if (!path) return;
  auto real = allowedRealPath(bridge, *path);
  if (!real || !bridge.webView()) return;
  auto loaded = loadedSound(bridge);
  // The page's own text is compared with the loaded sound, not the resolved path. Only a match
  // with edits that change the sound leads to a render; otherwise the file itself is dragged.
  if (loaded && *loaded == *path) {
    auto settings = auditionedCopySettings(bridge);
    if (AuditionedCopy::changesSound(settings)) {
      dragAuditionedCopy(bridge, std::move(settings), *real);
      return;
    }
  }
  if (drag) drag({*real}, BridgeServices::DragKind::rows);
}

void copyFilesToPasteboard(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  auto paths = arguments.paths(0);
  if (!paths) {
    reply.null();
    return;
  }
  std::vector<std::string> kept;
  for (const auto& path : *paths) {
    auto real = allowedRealPath(bridge, path);
    // Files that have disappeared are left out here, and the order of the others is kept.
    if (real && FileIO::exists(*real)) kept.push_back(*real);
  }
  auto& copy = bridge.services().copyFilesToClipboard;
  if (!kept.empty() && copy) copy(kept);
  reply.value({{"copied", kept.size()}});
}

void showExportMenu(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  std::optional<BridgeServices::Rect> chip;
  auto x = arguments.number(0), y = arguments.number(1), width = arguments.number(2), height = arguments.number(3);
  // The rectangle is passed only when all four numbers are present; with one missing the menu is
  // opened without a position.
  if (x && y && width && height) chip = BridgeServices::Rect{*x, *y, *width, *height};
  auto& popUp = bridge.services().popUpExportMenu;
  if (bridge.webView() && popUp) popUp(chip);
  reply.null();
}

}  // namespace

// The completion may run before this function returns, for a local or already imported file, or
// much later, after a download. Callers must therefore not rely on either order. It receives no
// value when there is nothing to export.
void resolveExportSource(NativeBridge& bridge, std::function<void(const std::optional<std::string>&)> completion) {
  auto& player = bridge.previewPlayer();
  if (!player.remoteSourcePath) {
    auto source = player.sourceURL;
    if (source && bridge.allowedRoots().isAllowed(*source))
      completion(source);
    else
      completion(std::nullopt);
    return;
  }
  std::string path = *player.remoteSourcePath;
  auto online = OnlineSources::sourceForPath(path);
  if (!online) {
    completion(std::nullopt);
    return;
  }
  std::weak_ptr<NativeBridge> weak = bridge.weak_from_this();
  // An original imported earlier is on disk, whether or not its search row is still cached.
  if (auto imported = online->importedFile(path)) {
    // The bridge learns of the import before the completion runs, so an export started there finds
    // that update already made.
    bridge.onlineImportFinished(path, imported, std::nullopt);
    completion(imported);
    return;
  }
  if (!online->cachedRow(path)) {
    // Without the search row no fetch is started. The reason goes to the bridge, while the
    // completion just gets no file.
    std::optional<std::string> error = "Sound is no longer in the search results";
    bridge.onlineImportFinished(path, std::nullopt, error);
    completion(std::nullopt);
    return;
  }
  // Marked before the fetch so that the audition's own import does not fetch the same original;
  // a mark the audition's import set stays until that import ends.
  const bool marked = online->activeImports.insert(path).second;
  online->importOriginal(path, [weak, online, path, marked, completion](const std::optional<std::string>& file,
                                                                        const std::optional<std::string>& error) {
    if (marked) online->activeImports.erase(path);
    auto self = weak.lock();
    if (self) self->onlineImportFinished(path, file, error);
    // The completion runs even when the bridge is gone, so that a waiting reply is still settled;
    // withSource then answers that the application is closing.
    completion(file);
  });
}

// Gathers the player's and the bridge's current edits into one value, so that a background render
// can work from it while the user goes on editing.
AuditionedCopy::Settings auditionedCopySettings(NativeBridge& bridge) {
  auto sources = ExportJobBuilder::sources(bridge);
  auto& player = bridge.previewPlayer();
  AuditionedCopy::Settings settings;
  // Empty when no sound is loaded; dragAuditionedCopy replaces it with the resolved path in any
  // case.
  settings.file = player.sourceURL.value_or("");
  settings.pitchCents = sources.pitchCents;
  settings.gainDb = sources.gainDb;
  settings.eq = sources.eq;
  settings.fadeIn = sources.fadeIn;
  settings.fadeOut = sources.fadeOut;
  settings.fadeInShape = sources.fadeInShape;
  settings.fadeOutShape = sources.fadeOutShape;
  settings.fadeCurve = sources.fadeCurve;
  settings.fxSnapshot = sources.fxSnapshot;
  settings.fxSlots = sources.fxSlots;
  settings.fxTail = sources.fxTail;
  settings.fullDuration = player.fullFileDuration();
  settings.compositionFadeIn = sources.compositionFadeIn;
  settings.compositionFadeOut = sources.compositionFadeOut;
  settings.normalize = NativeBridge::normalizeExportsEnabled;
  // The parameter curves come from the same render context that exports use, so a dragged copy and
  // an export start from the same automation.
  settings.paramCurves = ExportJobBuilder::renderContext(bridge).paramCurves;
  return settings;
}

// The page calls by these names, so they must stay in step with its script.
void install(NativeBridge& bridge) {
  bridge.addHandler("beginFileDrag", beginFileDrag);
  bridge.addHandler("exportSelectionAndDrag", exportSelectionAndDrag);
  bridge.addHandler("exportPlanAndDrag", exportPlanAndDrag);
  bridge.addHandler("showExportMenu", showExportMenu);
  bridge.addHandler("exportCompositionAndDrag", exportCompositionAndDrag);
  bridge.addHandler("copyFilesToPasteboard", copyFilesToPasteboard);
}

}  // namespace ExportHandlers
