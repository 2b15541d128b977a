/*
 * Exercises the acceptance checks on a finished export: it must be readable to its end, not empty,
 * of the expected length, free of invalid samples, not silent when the source was audible, and
 * with no worse a loop seam than the raw cycle. verify throws a Failure that carries the reason,
 * and refusal turns it into text, where an empty string means the export passed. scan measures a
 * single file and sourcePeak a time range of the source; both are also tested on their own. Most
 * messages are compared word for word, so rewording one breaks a test.
 */
#include "render/ExportVerifier.h"

#include "platform/files/FileIO.h"
#include "support/AudioFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A sine of `periods` whole or partial periods over `frames`: whole periods wrap smoothly,
// a partial one jumps where the file runs back into its start.
AudioFixtures::Channels sineLoop(uint32_t frames, double periods, float level = 0.5f) {
  AudioFixtures::Channels out(1, std::vector<float>(frames));
  // The phase after the last frame is 2 pi times the period count, which equals the phase of frame
  // 0 when the count is whole. With 40 periods in 4800 frames, one period is exactly 120 frames.
  for (uint32_t i = 0; i < frames; ++i) out[0][i] = level * float(std::sin(2 * M_PI * periods * i / frames));
  return out;
}

// Other exception types are not caught and fail the calling test, so they cannot pass for a
// refusal.
std::string refusal(const ExportVerifier::Request& request, std::optional<std::string> flag = std::nullopt) {
  try {
    ExportVerifier::verify(request, flag);
    return "";
  } catch (const ExportVerifier::Failure& e) {
    return e.message();
  }
}

}  // namespace

TEST(ExportVerifier, RulesInOrder) {
  TempFolder folder;
  const std::string good = folder.file("good.wav"), loud = folder.file("loud.wav");
  AudioFixtures::write(good, sineLoop(4800, 40), 48000);
  AudioFixtures::write(loud, sineLoop(4800, 40), 48000);
  AudioFixtures::write(folder.file("empty.wav"), AudioFixtures::Channels(1), 48000);
  AudioFixtures::write(folder.file("two.wav"), AudioFixtures::constant(1, 2, 0), 48000);
  auto withNan = sineLoop(4800, 40);
  withNan[0][100] = NAN;
  AudioFixtures::write(folder.file("nan.wav"), withNan, 48000);
  AudioFixtures::write(folder.file("silent.wav"), AudioFixtures::constant(1, 4800, 0), 48000);
  AudioFixtures::write(folder.file("quiet.wav"), AudioFixtures::constant(1, 4800, 0.0002f), 48000);

  auto request = [&](const std::string& output) {
    ExportVerifier::Request r;
    r.output = output;
    r.sourceURL = loud;
    // 0.1 s spans the whole 4800-frame source, whose peak of 0.5 counts as audible.
    r.end = 0.1;
    return r;
  };
  struct Case {
    const char* name;
    ExportVerifier::Request request;
    std::optional<std::string> flag;
    std::string message;
  } cases[] = {
      {"passes", request(good), std::nullopt, ""},
      {"test flag 1", request(good), "1", "test failure (TAMBRELIX_TEST_VERIFY_FAIL)"},
      {"test flag true is not it", request(good), "true", ""},
      {"missing file", request(folder.file("none.wav")), std::nullopt, "the exported file could not be read back"},
      {"no frames", request(folder.file("empty.wav")), std::nullopt, "the export came out empty"},
      {"NaN sample", request(folder.file("nan.wav")), std::nullopt, "the export contains invalid samples"},
      {"silent from a loud source", request(folder.file("silent.wav")), std::nullopt, "the export came out silent"},
      {"two silent frames from a loud source", request(folder.file("two.wav")), std::nullopt,
       "the export came out silent"},
  };
  for (auto& c : cases) EXPECT_EQ(refusal(c.request, c.flag), c.message) << c.name;

  // The quiet source peaks at 0.0002, about -74 dB, which does not count as sound, so a silent
  // export of it is accepted.
  auto silentFromQuiet = request(folder.file("silent.wav"));
  silentFromQuiet.sourceURL = folder.file("quiet.wav");
  EXPECT_EQ(refusal(silentFromQuiet), "");

  // The length may differ by two frames either way: 4800 passes against 4798 and 4802 and fails
  // against 4797 and 4803.
  struct Length {
    int64_t expected;
    std::string message;
  } lengths[] = {{4802, ""},
                 {4798, ""},
                 {4803, "the export length is wrong (4800 frames, expected 4803)"},
                 {4797, "the export length is wrong (4800 frames, expected 4797)"}};
  for (const auto& l : lengths) {
    auto r = request(good);
    r.expectedFrames = l.expected;
    EXPECT_EQ(refusal(r), l.message) << l.expected;
  }
}

TEST(ExportVerifier, LoopSeamsAreJudgedAgainstTheRawCycle) {
  TempFolder folder;
  const uint32_t frames = 9600;
  AudioFixtures::write(folder.file("smooth.wav"), sineLoop(frames, 48), 48000);
  AudioFixtures::write(folder.file("jumps.wav"), sineLoop(frames, 48.37), 48000);
  // Two cycles of the jumping loop, and the same cut short mid-cycle.
  auto twice = sineLoop(frames, 48.37);
  twice[0].insert(twice[0].end(), twice[0].begin(), twice[0].end());
  AudioFixtures::write(folder.file("twice.wav"), twice, 48000);

  // The second argument is the number of cycles in the file and the third asks for the seam to be
  // measured.
  auto smooth = ExportVerifier::scan(folder.file("smooth.wav"), 1, true);
  auto jumps = ExportVerifier::scan(folder.file("jumps.wav"), 1, true);
  ASSERT_TRUE(smooth && jumps);
  EXPECT_LT(smooth->seamRatio, 3);
  // The last frame is about 0.375 and the first is 0, while neighbouring frames inside the sine
  // differ by at most about 0.016. The wrap is thus some 24 times the steepest normal step.
  EXPECT_GT(jumps->seamRatio, 20);
  EXPECT_GT(ExportVerifier::scan(folder.file("twice.wav"), 2, true)->seamRatio, 20);
  EXPECT_FALSE(ExportVerifier::scan(folder.file("missing.wav"), 1, true));

  auto request = [&](const std::string& output, const std::string& raw) {
    ExportVerifier::Request r;
    r.output = folder.file(output);
    r.rawCycle = folder.file(raw);
    // The file serves as its own source, so the silence check has nothing to object to and the
    // seam decides.
    r.sourceURL = r.output;
    r.end = 1;
    return r;
  };
  EXPECT_EQ(refusal(request("smooth.wav", "smooth.wav")), "");
  EXPECT_EQ(refusal(request("jumps.wav", "jumps.wav")), "");  // no worse than before processing
  std::string jumped = refusal(request("jumps.wav", "smooth.wav"));
  // The measured ratio stands in the middle of the message, so just the start and the closing
  // words are compared.
  EXPECT_EQ(jumped.rfind("the loop seam jumps (", 0), 0u) << jumped;
  EXPECT_NE(jumped.find("\u00d7 before processing)"), std::string::npos) << jumped;
  EXPECT_EQ(refusal(request("jumps.wav", "missing.wav")), "");  // an unreadable raw cycle does not fail
  auto subject = request("jumps.wav", "smooth.wav");
  // When set, this file is judged for the seam in place of the output, so the jumping output
  // passes.
  subject.seamSubject = folder.file("smooth.wav");
  EXPECT_EQ(refusal(subject), "");
  // A missing subject does fail the export, unlike the missing raw cycle above.
  subject.seamSubject = folder.file("missing.wav");
  EXPECT_EQ(refusal(subject), "the exported file could not be read back");
}

TEST(ExportVerifier, SourcePeakReadsOnlyTheRange) {
  TempFolder folder;
  auto signal = AudioFixtures::constant(2, 48000, 0.1f);
  // Frame 30000 lies at 0.625 s, in the second channel and below zero, so the peak is found only
  // if both channels are read and magnitudes compared.
  signal[1][30000] = -0.9f;
  AudioFixtures::write(folder.file("s.wav"), signal, 48000);
  // Times outside the one-second file are clamped, as with -5 to 5. An empty range, or one wholly
  // past the end, gives 0.
  struct Case {
    double start, end;
    float peak;
  } cases[] = {{0, 0.5, 0.1f}, {0.5, 1.0, 0.9f}, {-5, 5, 0.9f}, {0.7, 0.7, 0}, {2, 3, 0}};
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(ExportVerifier::sourcePeak(folder.file("s.wav"), c.start, c.end), c.peak) << c.start;
  EXPECT_EQ(ExportVerifier::sourcePeak(folder.file("none.wav"), 0, 1), 0);
}

// A file cut off after its header was written still claims its full length; what can be read
// back decides.
TEST(ExportVerifier, RefusesAFileThatEndsBeforeItsHeaderSays) {
  if (!AudioFixtures::run("sox --version")) GTEST_SKIP() << "sox is not installed";
  TempFolder folder;
  AudioFixtures::write(folder.file("whole.wav"), sineLoop(96000, 880), 48000);
  ASSERT_TRUE(AudioFixtures::run("sox '" + folder.file("whole.wav") + "' '" + folder.file("whole.flac") + "'"));
  const std::string bytes = *FileIO::read(folder.file("whole.flac"));
  // FLAC stores the total frame count near the start of the file, so the first half of the bytes
  // still announces 96000 frames.
  const std::string cut = folder.write("cut.flac", bytes.substr(0, bytes.size() / 2));
  auto scanned = ExportVerifier::scan(cut, 1, false);
  ASSERT_TRUE(scanned);
  // frames repeats the header's claim and framesRead counts what was decoded; the gap between them
  // is what verify refuses.
  EXPECT_EQ(scanned->frames, 96000);
  EXPECT_LT(scanned->framesRead, 96000);
  ExportVerifier::Request r;
  r.output = cut;
  r.sourceURL = cut;
  const std::string message = refusal(r);
  EXPECT_EQ(message.rfind("the export could not be read back whole (", 0), 0u) << message;
}
