// Placeholders until the composition, export, level, steady-state and project sub-tests land.
#include "probes/FXNullTest.h"

#include <cstdio>

namespace FXNullTest {
namespace {

bool pending(const char* name) {
  std::printf("%s: not built yet\n", name);
  return false;
}

}  // namespace

bool runCompositionTest(const std::string&, double, int64_t) { return pending("composition"); }
bool runCompositionExportNullTest(const std::string&) { return pending("composition export"); }
bool runPlainLoopPitchExportTest() { return pending("plain loop pitch export"); }
bool runMono44kLevelTest(const FXOfflineRenderer::Slot&) { return pending("mono 44k level"); }
bool runLoopMatchFXExportTest(const std::string&) { return pending("loop match fx export"); }
bool runLoopFXSteadyStateTest(const std::string&, const std::optional<std::string>&) {
  return pending("loop fx steady state");
}
bool runProjectCopyTest(const std::optional<std::string>&) { return pending("project copy"); }
bool runPitchMaterialLevelTest() { return pending("pitch material level"); }
bool runProjectPathTraversalTest() { return pending("project path traversal"); }

}  // namespace FXNullTest
