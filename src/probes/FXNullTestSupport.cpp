#include "probes/FXNullTestSupport.h"

#include "bridge/NativeBridge.h"
#include "export/CompositionRenderPipeline.h"
#include "export/SelectionRenderPipeline.h"
#include "fx/FXStateCoding.h"

namespace FXNullTest {
namespace {

SelectionRenderPipeline::Context exportContext() {
  SelectionRenderPipeline::Context context;
  context.normalizeExports = NativeBridge::normalizeExportsEnabled;
  return context;
}

}  // namespace

std::string renderSelectionExport(const SelectionExportJob& job) {
  return SelectionRenderPipeline::render(job, exportContext());
}

std::string renderCompositionExport(const CompositionExportJob& job) {
  return CompositionRenderPipeline::render(job, exportContext());
}

std::optional<std::string> stateWith(const std::string& identifier,
                                     const std::vector<std::pair<uint64_t, float>>& parameters,
                                     const std::function<void(uint64_t parameter)>& refused) {
  auto unit = FXOfflineRenderer::instantiateSynchronously({identifier, std::nullopt, false, nullptr});
  for (const auto& [address, value] : parameters) {
    if (!unit->setParameterValue(address, value)) {
      if (refused) refused(address);
      return std::nullopt;
    }
  }
  return FXStateCoding::encode(unit->fullState());
}

}  // namespace FXNullTest
