#pragma once
// "--fx-null-test": the offline effect path of exports end to end (pass-through null, tail,
// tail fade, whole-file export) followed by the loop, seam, composition, pitch, level and
// project sub-tests. Every line goes to standard output; returns the process's exit status.
// Main thread; every render is a synchronous call.
#include "fx/FXOfflineRenderer.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace FXNullTest {

int run();

// The one-second noise tone in the temporary folder, rewritten on every call. Throws.
std::string makeTestTone();
// A pure tone at phase 0 in every channel, as a 32-bit float WAV. Throws.
std::string writeSineWave(const std::string& to, double sampleRate, double freq, double seconds, float amplitude,
                          uint32_t channels);

// The null test's own error; its one case prints as "allocation".
struct ExportSmokeError : std::runtime_error {
  enum class Case { allocation };
  explicit ExportSmokeError(Case c = Case::allocation) : std::runtime_error("allocation"), which(c) {}
  Case which;
};

// A file of that name in the private temporary base, where the test material lives. Throws
// RenderFailure when the base is refused.
std::string temporaryFile(const std::string& name);
// Float samples as a mono 32-bit float WAV, replacing a file there. Throws ExportSmokeError or
// the file's errors.
void writeSamplesMono(const std::vector<float>& samples, const std::string& to, double sampleRate);

// The built-in effect of manufacturer `appl`, type `aufx` and this subtype, when the host lists
// it: "61756678.<subtype>.6170706c".
std::optional<std::string> appleEffectIdentifier(uint32_t subtype);
std::optional<std::string> appleDelayIdentifier();   // subtype dely
std::optional<std::string> appleReverbIdentifier();  // subtype mrev

// Saved state of the delay with its mix at 0 (passes its input through); none when a parameter
// is refused (warning printed) or the state does not encode. Throws the load errors.
std::optional<std::string> makePassthroughState(const std::string& identifier);
// The same with a ringing delay: mix 100 %, 0.25 s, feedback 60 %, low-pass 22,050 Hz.
std::optional<std::string> makeDelayTailState(const std::string& identifier);
// Largest |a − b| over the common frames and channels, read in blocks of 4,096 frames; prints a
// note when the lengths differ. Throws RenderFailure "Empty file in comparison" or file errors.
float maxAbsoluteDifference(const std::string& first, const std::string& second);

struct TailRamp {
  float last = 0;            // |final sample| of channel 0
  float firstHalfPeak = 0;   // over every channel
  float secondHalfPeak = 0;  // the middle frame of an odd count belongs here
};
// The last `lastFrames` frames of a file (all of a shorter file). Throws RenderFailure
// "Could not read tail ramp" (fewer than 2 frames) or file errors.
TailRamp tailRamp(const std::string& path, int64_t lastFrames);
// Diagnosis of the user's saved live chain: each unit's own tail and latency, and the tail the
// whole chain renders after the source. No verdict. Throws render errors.
void probePersistedChain(const std::string& sourceURL, double lengthSeconds, double sampleRate);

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
