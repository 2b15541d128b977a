/*
 * Takes snapshots of the bridge's live state and passes them to the code that builds, keys and
 * renders export jobs. Both job functions go through one gathering step over player, effect chain
 * slots and settings, so selection and composition jobs start from the same inputs.
 */
#include "bridge/export/ExportJobBuilder.h"

#include "audition/PreviewPlayer.h"
#include "bridge/NativeBridge.h"
#include "fx/FXChain.h"
#include "fx/SeamFXChain.h"

namespace ExportJobBuilder {

ExportPlan::Sources sources(NativeBridge& bridge) {
  return ExportPlan::Sources::gather(bridge.previewPlayer(), bridge.fxChain().exportSlots(),
                                     bridge.settingsStore().settings());
}

ExportRenderCache::KeyContext keyContext(NativeBridge& bridge) {
  ExportRenderCache::KeyContext context;
  // The curves are flattened to text here, so the context holds a plain value that later edits to
  // the live chain cannot change.
  nlohmann::json curves = nlohmann::json::array();
  for (const auto& curve : bridge.fxChain().paramCurves()) curves.push_back(nlohmann::json(curve.toJson()));
  context.paramCurvesJson = curves.dump();  // plain json objects keep their keys sorted
  context.seamChainActive = bridge.seamFxChain().isActive();
  context.normalizeExports = NativeBridge::normalizeExportsEnabled;
  return context;
}

SelectionRenderPipeline::Context renderContext(NativeBridge& bridge) {
  SelectionRenderPipeline::Context context;
  // The key context reads this same flag. Take both contexts in one go on the main thread, or a
  // file could be cached under a key that does not match how it was rendered.
  context.normalizeExports = NativeBridge::normalizeExportsEnabled;
  context.paramCurves = bridge.fxChain().paramCurves();
  return context;
}

std::optional<SelectionExportJob> selectionExportJob(NativeBridge& bridge, const std::string& planJSON,
                                                     const std::string& sourceURL) {
  return ExportPlan::selectionExportJob(planJSON, sourceURL, sources(bridge));
}

CompositionExportJob compositionExportJob(NativeBridge& bridge, const std::string& sourceURL,
                                          std::optional<double> start, std::optional<double> end, double cycles,
                                          bool sliceOnly) {
  return CompositionExportJob::make(sourceURL, start, end, cycles, sliceOnly, sources(bridge));
}

}  // namespace ExportJobBuilder
