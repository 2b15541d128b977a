#pragma once
// "prerenderExport": while the user shapes a selection, the page sends its current export plan
// and the bridge renders it in the background into the export render cache, so that the drag
// that follows finds the file at once. Every request supersedes the one before: its generation
// number drops the older render's news and its cancel flag stops the older render's work. The
// page follows the prerender through "exportReadiness" events; the menu-bar card mirrors plan
// prerenders. Main thread.
#include "bridge/export/PrerenderState.h"
#include "export/ExportRenderCache.h"

#include <functional>
#include <optional>
#include <string>

class NativeBridge;

namespace PrerenderHandlers {

// This area's state on the bridge.
PrerenderState& state(NativeBridge& bridge);

// One prerender: the job's cache key, "plan" or "composition", and the job's render through the
// cache (the finished file, or it throws).
struct Work {
  std::string key;
  std::string kind;
  std::function<std::string()> render;
};

// The work for a plan text on a source file, from the audition player, the live chains and the
// settings as they are now; none when the plan gives no job or the job has no cache key. A plan
// whose "composition" is true is a composition plan, any other text a selection plan.
std::optional<Work> prerenderWork(NativeBridge& bridge, const std::string& planJSON, const std::string& sourceURL);

// Cancels and supersedes the running prerender, then prerenders the plan on the loaded sound;
// "idle" for an empty plan, an online or missing sound, or a plan without work.
void prerenderExport(NativeBridge& bridge, const std::string& planJSON);

// The same once the work is known (none: nothing to prerender). A cached file is "ready" at
// once; otherwise the work renders on the utility queue and reports "rendering", then "ready"
// or "failed" (nothing after a cancel) while no newer request came.
void startPrerender(NativeBridge& bridge, std::optional<Work> work);

void install(NativeBridge& bridge);

}  // namespace PrerenderHandlers
