#pragma once
// What the effect null test's composition, export, level and steady-state sub-tests share
// beyond FXNullTest.h.
#include "export/CompositionExportJob.h"
#include "export/SelectionExportJob.h"
#include "probes/FXNullTest.h"

#include <optional>
#include <string>
#include <utility>

namespace FXNullTest {

// The full export pipelines as the application runs them, with export normalization as the
// bridge's setting stands. Throw what the pipelines throw.
std::string renderSelectionExport(const SelectionExportJob& job);
std::string renderCompositionExport(const CompositionExportJob& job);

// A plug-in's full state with the given global parameters set in order, as the slots store it;
// none when a parameter cannot be set (`refused` hears which, and nothing after it is set) or the
// plug-in offers no state. Throws when it does not load.
std::optional<std::string> stateWith(const std::string& identifier,
                                     const std::vector<std::pair<uint64_t, float>>& parameters,
                                     const std::function<void(uint64_t parameter)>& refused = {});

// A slot for the plug-in with the given state (none: its defaults), not bypassed, no live unit.
inline FXOfflineRenderer::Slot slotOf(const std::string& identifier, std::optional<std::string> state = std::nullopt) {
  FXOfflineRenderer::Slot slot;
  slot.identifier = identifier;
  slot.stateBase64 = std::move(state);
  return slot;
}

// "PASS" or "FAIL".
inline const char* passText(bool pass) { return pass ? "PASS" : "FAIL"; }
inline const char* boolText(bool value) { return value ? "true" : "false"; }

}  // namespace FXNullTest
