#pragma once
// "--fx-null-test": the offline effect path of exports end to end (pass-through null, tail,
// tail fade, whole-file export) followed by the loop, seam, composition, pitch, level and
// project sub-tests. Every line goes to standard output; returns the process's exit status.
// Main thread; every render is a synchronous call.
#include "fx/FXOfflineRenderer.h"

#include <cstdint>
#include <optional>
#include <string>

namespace FXNullTest {

int run();

// The one-second noise tone in the temporary folder, rewritten on every call. Throws.
std::string makeTestTone();
// A pure tone at phase 0 in every channel, as a 32-bit float WAV. Throws.
std::string writeSineWave(const std::string& to, double sampleRate, double freq, double seconds, float amplitude,
                          uint32_t channels);

// Chain, loop and seam sub-tests.
bool runLoopMatchTest();
bool runLoopSeamPolicyTest();
bool runLoopCrossfadeTest();
bool runSeamlessExportTest();
bool runMirrorMatchTest();
bool runSeamFxTest(const std::string& delayIdentifier, const std::string& label);
bool runSeamLiveUnitTest(const std::string& delayIdentifier);
bool runParamAutomationTest(const std::string& delayIdentifier);

// Composition, export, level, steady-state and project sub-tests.
bool runCompositionTest(const std::string& sourceURL, double sampleRate, int64_t sourceFrames);
bool runCompositionExportNullTest(const std::string& sourceURL);
bool runPlainLoopPitchExportTest();
bool runMono44kLevelTest(const FXOfflineRenderer::Slot& passthroughSlot);
bool runLoopMatchFXExportTest(const std::string& delayIdentifier);
bool runLoopFXSteadyStateTest(const std::string& delayIdentifier, const std::optional<std::string>& reverbIdentifier);
bool runProjectCopyTest(const std::optional<std::string>& reverbIdentifier);
bool runPitchMaterialLevelTest();
bool runProjectPathTraversalTest();

}  // namespace FXNullTest
