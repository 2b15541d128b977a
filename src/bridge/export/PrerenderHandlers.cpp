/*
 * Turns a plan text into a keyed unit of work, runs it off the main thread and reports how far it
 * is. The main thread freezes all live state into the work, raises the request number and stores a
 * cancel flag; the background block then touches only its own copies and posts its news back to
 * the main queue. There the number is compared again before anything is emitted, so the shared
 * state is changed on the main thread alone.
 */
#include "bridge/export/PrerenderHandlers.h"

#include "audition/PreviewPlayer.h"
#include "bridge/NativeBridge.h"
#include "bridge/export/ExportHandOver.h"
#include "bridge/export/ExportJobBuilder.h"
#include "export/CompositionRenderPipeline.h"
#include "platform/formats/JsonDecode.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/MainQueue.h"

namespace PrerenderHandlers {

namespace {

using json = nlohmann::json;

// Tells the card and the page one readiness state.
void emitPrerender(NativeBridge& b, const std::string& state, double fraction, const std::string& kind,
                   const std::optional<std::string>& message = std::nullopt) {
  // The card callback may be unset. It hears plan states, plus one "idle" when a composition
  // follows a plan: that call still sees the old kind "plan", the kind is stored afterwards, and
  // later composition progress no longer reaches the card.
  if (const auto& card = b.services().prerenderState) {
    if (kind == "plan")
      card(state, fraction);
    else if (PrerenderHandlers::state(b).statusItemKind == "plan")
      card("idle", 0);  // a composition prerender replaced the plan the card shows
  }
  PrerenderHandlers::state(b).statusItemKind = kind;
  json payload{{"state", state}, {"fraction", fraction}, {"kind", kind}};
  if (message) payload["message"] = *message;
  b.emit("exportReadiness", payload);
}

// The file now stands for the newest request; the one before goes unless it was handed out.
void adopt(NativeBridge& b, const std::string& url) {
  auto& last = PrerenderHandlers::state(b).lastURL;
  // When the same plan is answered again from the cache, the old and new paths are equal; without
  // the comparison the file just reported as ready could be discarded.
  if (last && *last != url) b.exportRenderCache().discardIfUnused(*last);
  last = url;
}

void finish(NativeBridge& b, int64_t generation, const std::string& kind, const std::optional<std::string>& url,
            std::exception_ptr failure) {
  // A superseded render touches nothing: the newest request may already have reported its own
  // file ready (a cache hit), and deleting that file would make the drag render again.
  if (PrerenderHandlers::state(b).generation != generation) return;
  // Cleared only after the number check, because for a superseded render the stored flag already
  // belongs to the newer one.
  PrerenderHandlers::state(b).cancel.reset();
  if (url) {
    adopt(b, *url);
    return emitPrerender(b, "ready", 1, kind);
  }
  // With no file there must be an exception, since rethrowing a null pointer is undefined. The
  // background block keeps this: either the render returned a path or its catch stored the
  // failure.
  try {
    std::rethrow_exception(failure);
  } catch (const ExportProgress::Cancelled&) {
    return;  // a newer request stopped it and reports for itself
  } catch (...) {
  }
  emitPrerender(b, "failed", 0, kind, ExportHandOver::exportFailureText(failure));
}

// A missing key gives none rather than zero, so the caller picks the default and an absent start
// or end stays absent.
std::optional<double> numberAt(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? std::nullopt : PageArguments::numberOf(*it);
}

void prerenderExportHandler(NativeBridge& b, const PageArguments& arguments, const PageReply& reply) {
  // A missing argument becomes an empty plan, which ends as "idle". The reply is sent without
  // waiting for the render; its outcome travels through the events.
  prerenderExport(b, arguments.text(0).value_or(""));
  reply.null();
}

}  // namespace

std::optional<Work> prerenderWork(NativeBridge& b, const std::string& planJSON, const std::string& sourceURL) {
  // Read now and captured by value below, so the render sees the state that the key was computed
  // from, even if the user changes the chain meanwhile. The cache is captured by its own handle,
  // not through the bridge.
  auto keyContext = ExportJobBuilder::keyContext(b);
  auto context = ExportJobBuilder::renderContext(b);
  auto cache = b.sharedExportRenderCache();

  // Text that does not parse becomes a JSON null, fails the object test and goes on to the
  // selection branch, which decides whether it gives a job.
  json plan = JsonDecode::parse(planJSON).value_or(json());
  if (plan.is_object() && numberAt(plan, "composition").value_or(0) != 0) {
    // With {"composition": 1, "start": 2, "end": 6} the job gets start 2, end 6, one cycle and
    // sliceOnly false.
    auto job = ExportJobBuilder::compositionExportJob(b, sourceURL, numberAt(plan, "start"), numberAt(plan, "end"),
                                                      numberAt(plan, "cycles").value_or(1),
                                                      numberAt(plan, "sliceOnly").value_or(0) != 0);
    auto key = ExportRenderCache::key(job, keyContext);
    if (!key) return std::nullopt;
    return Work{*key, "composition", [job, keyContext, context, cache] {
                  return CompositionRenderPipeline::renderCached(job, keyContext, context, *cache);
                }};
  }
  auto job = ExportJobBuilder::selectionExportJob(b, planJSON, sourceURL);
  if (!job) return std::nullopt;
  auto key = ExportRenderCache::key(*job, keyContext);
  if (!key) return std::nullopt;
  return Work{*key, "plan", [job = *job, keyContext, context, cache] {
                return SelectionRenderPipeline::renderCached(job, keyContext, context, *cache);
              }};
}

void prerenderExport(NativeBridge& b, const std::string& planJSON) {
  std::optional<Work> work;
  const auto& player = b.previewPlayer();
  // Online sounds are never prerendered: their original is fetched only for a real export.
  if (!planJSON.empty() && !player.remoteSourcePath && player.currentURL &&
      b.allowedRoots().isAllowed(*player.currentURL))
    work = prerenderWork(b, planJSON, *player.currentURL);
  // Called even without work, because a request with nothing to render must still stop the older
  // render and tell the page.
  startPrerender(b, std::move(work));
}

void startPrerender(NativeBridge& b, std::optional<Work> work) {
  if (PrerenderHandlers::state(b).cancel) std::exchange(PrerenderHandlers::state(b).cancel, nullptr)->cancel();
  // Raised before any of the exits below, so idle and cached answers also outdate older news. If
  // render 4 has a progress block waiting and request 5 is a cache hit, the block finds 5 instead
  // of 4 and says nothing after "ready".
  const int64_t generation = ++PrerenderHandlers::state(b).generation;
  // Sent as kind "plan" whatever came before, so that the card is reset too.
  if (!work) return emitPrerender(b, "idle", 0, "plan");

  auto& cache = b.exportRenderCache();
  if (auto state = cache.state(work->key); state.kind == ExportRenderCache::State::Kind::ready) {
    adopt(b, state.url);
    return emitPrerender(b, "ready", 1, work->kind);
  }

  auto cancel = std::make_shared<ExportProgress::CancelFlag>();
  PrerenderHandlers::state(b).cancel = cancel;
  emitPrerender(b, "rendering", 0, work->kind);
  // Weak, so a long render does not keep the bridge alive; it is locked only inside the main queue
  // blocks.
  std::weak_ptr<NativeBridge> weak = b.weak_from_this();
  GlobalQueue::async(GlobalQueue::Priority::utility, [weak, generation, cancel, work = std::move(*work)] {
    auto report = [weak, generation, kind = work.kind](double fraction) {
      MainQueue::async([weak, generation, kind, fraction] {
        auto bridge = weak.lock();
        if (bridge && PrerenderHandlers::state(*bridge).generation == generation)
          emitPrerender(*bridge, "rendering", fraction, kind);
      });
    };
    std::optional<std::string> url;
    std::exception_ptr failure;
    try {
      url = ExportProgress::run(report, cancel, work.render);
    } catch (...) {
      failure = std::current_exception();
    }
    // Exactly one of url and failure is set here, as finish requires.
    MainQueue::async([weak, generation, kind = work.kind, url, failure] {
      if (auto bridge = weak.lock()) finish(*bridge, generation, kind, url, failure);
    });
  });
}

void install(NativeBridge& bridge) { bridge.addHandler("prerenderExport", prerenderExportHandler); }

PrerenderState& state(NativeBridge& bridge) { return bridge.areaState<PrerenderState>(); }

}  // namespace PrerenderHandlers
