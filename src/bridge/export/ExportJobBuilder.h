#pragma once
// Export jobs of the loaded sound as the page asks for them, frozen on the main thread from the
// audition player, the live effect chain's export slots and the export settings, with the live
// state that enters a job's cache key and its render. Main thread.
#include "export/CompositionExportJob.h"
#include "export/ExportPlan.h"
#include "export/ExportRenderCache.h"
#include "export/SelectionExportJob.h"
#include "export/SelectionRenderPipeline.h"

#include <optional>
#include <string>

class NativeBridge;

namespace ExportJobBuilder {

// What a job takes from the player, the bridge's live chain and the settings.
ExportPlan::Sources sources(NativeBridge& bridge);
// The live chain's parameter curves, whether the loop-seam chain is active, the normalize flag.
ExportRenderCache::KeyContext keyContext(NativeBridge& bridge);
SelectionRenderPipeline::Context renderContext(NativeBridge& bridge);

// None when the plan gives no job.
std::optional<SelectionExportJob> selectionExportJob(NativeBridge& bridge, const std::string& planJSON,
                                                     const std::string& sourceURL);
CompositionExportJob compositionExportJob(NativeBridge& bridge, const std::string& sourceURL,
                                          std::optional<double> start, std::optional<double> end, double cycles,
                                          bool sliceOnly);

}  // namespace ExportJobBuilder
