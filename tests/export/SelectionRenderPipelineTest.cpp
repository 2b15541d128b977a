#include "export/SelectionRenderPipeline.h"

#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "platform/formats/Unicode.h"
#include "platform/queues/Log.h"
#include "render/AudioSegmentExporter.h"
#include "render/BextWriter.h"
#include "render/ExportVerifier.h"
#include "render/NormalizeRenderer.h"
#include "state/ExportProgress.h"
#include "support/AudioFixtures.h"
#include "support/FileSizeLimit.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Members are built in declaration order, so the folder must stay ahead of the source path that is
// made from it. The log capture holds a pointer to this object; the destructor clears it before
// the members go, and a copied or moved fixture would leave it pointing at the wrong one.
struct Fixture {
  TempFolder folder;
  std::string source = folder.file("Pad.wav");
  std::vector<std::string> log;
  Fixture() {
    AudioFixtures::write(source, AudioFixtures::testSignal(1, 88200));
    Log::setCapture([this](const std::string& line) { log.push_back(line); });
  }
  ~Fixture() { Log::setCapture(nullptr); }

  // The default selection is half a second, 22050 frames at the source's 44100 Hz, which is the
  // frame count many tests expect.
  SelectionExportJob job(double start = 0.5, double end = 1.0) const {
    SelectionExportJob j;
    j.sourceURL = source;
    j.startSeconds = start;
    j.endSeconds = end;
    j.naming = "suffix";
    j.bitDepth = "float32";
    return j;
  }
};

int64_t framesOf(const std::string& file) { return int64_t(AudioFixtures::readAll(file)[0].size()); }

[[noreturn]] std::string fail(const char* what) { throw std::runtime_error(what); }

}  // namespace

TEST(SelectionRenderPipeline, PlainSelectionIsCutStampedAndNamed) {
  Fixture f;
  std::string renders = AudioSegmentExporter::exportFolder();
  // The render folder is shared with other exports, so only names that were not there before the
  // render are judged below.
  auto before = FileIO::list(renders).value_or(std::vector<std::string>{});
  std::string out = SelectionRenderPipeline::render(f.job(0.5, 1.0), {});
  EXPECT_EQ(Paths::lastComponent(out), "Pad \u2014 0.5s\u20131.0s.wav");
  EXPECT_EQ(Paths::lastComponent(Paths::parent(out)).substr(0, 2), "x-");
  EXPECT_EQ(framesOf(out), 22050);
  auto fields = BextWriter::existingFieldsOfFile(out);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->description, "TAMBRELIX export of Pad.wav 0.5s\u20131.0s");
  // Nothing but the export's own folder is added to the render folder.
  EXPECT_EQ(Paths::parent(Paths::parent(out)), renders);
  auto after = FileIO::list(renders);
  ASSERT_TRUE(after);
  for (const auto& name : *after) {
    if (std::find(before.begin(), before.end(), name) == before.end()) {
      EXPECT_EQ(name.substr(0, 2), "x-") << name;
    }
  }
}

TEST(SelectionRenderPipeline, NeutralProcessingKeepsTheSamples) {
  Fixture f;
  auto job = f.job(0.25, 0.75);
  job.cycles = 3;
  job.loopContext = true;
  std::string out = SelectionRenderPipeline::render(job, {});
  auto samples = AudioFixtures::readAll(out)[0];
  auto source = AudioFixtures::readAll(f.source)[0];
  // Three cycles of 22050 frames. The cut starts at 0.25 s, which is source frame 11025, and the
  // modulo restarts it for each cycle: output frame 22050 must equal source frame 11025 again.
  ASSERT_EQ(samples.size(), 3u * 22050u);
  float worst = 0;
  for (size_t i = 0; i < samples.size(); ++i)
    worst = std::max(worst, std::fabs(samples[i] - source[11025 + i % 22050]));
  EXPECT_LT(worst, 1e-6f);
  EXPECT_EQ(Paths::lastComponent(out), "Pad \u2014 loop \u00d73.wav");
}

TEST(SelectionRenderPipeline, FailingStagesFallBackToTheirInput) {
  // Each case first changes the job so that it asks for the stage, then breaks that stage. Plain
  // function pointers are enough because the lambdas capture nothing.
  struct Case {
    const char* name;
    void (*job)(SelectionExportJob&);
    void (*stages)(SelectionRenderPipeline::Stages&);
    const char* logLine;  // the start of the line logged, or null for a silent fallback
    int64_t frames;
  };
  const Case cases[] = {
      {"pitch", [](SelectionExportJob& j) { j.pitchCents = 700; },
       [](SelectionRenderPipeline::Stages& s) { s.pitch = [](const std::string&, float) { return fail("no pitch"); }; },
       "TAMBRELIX: pitch render failed, exporting unshifted: no pitch", 22050},
      {"eq", [](SelectionExportJob& j) { j.eq.bands[2].gain = 6; },
       [](SelectionRenderPipeline::Stages& s) {
         s.eq = [](const std::string&, const EQSettings&) { return fail("no eq"); };
       },
       "TAMBRELIX: EQ render failed, exporting flat: no eq", 22050},
      {"gain", [](SelectionExportJob& j) { j.gainDb = -6; },
       [](SelectionRenderPipeline::Stages& s) {
         s.scaled = [](const std::string&, float, const std::string&) { return fail("no gain"); };
       },
       nullptr, 22050},
      {"one-cycle context",
       [](SelectionExportJob& j) {
         // Only the context around the cycle is broken here. The EQ is replaced by one that works,
         // so a lost export could not be blamed on it; two cycles of 22050 frames give the 44100
         // expected.
         j.cycles = 2;
         j.eq.bands[2].gain = 6;
         j.fadeIn = 0.05;
       },
       [](SelectionRenderPipeline::Stages& s) {
         s.periodicExtension = [](const std::string&, int64_t, int64_t, int64_t) { return fail("no context"); };
         s.eq = [](const std::string& file, const EQSettings&) { return NormalizeRenderer::scaled(file, 0.5f, "eq"); };
       },
       nullptr, 44100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    auto job = f.job();
    c.job(job);
    // Starting from the standard set keeps the other stages real, so the export still has to pass
    // through them after the broken one.
    auto stages = SelectionRenderPipeline::Stages::standard({});
    c.stages(stages);
    std::string out = SelectionRenderPipeline::render(job, {}, stages);
    EXPECT_EQ(framesOf(out), c.frames);
    if (c.logLine) {
      // Exactly one line: a fallback is reported once, and nothing after it may complain about the
      // unprocessed input it was handed.
      ASSERT_EQ(f.log.size(), 1u);
      EXPECT_EQ(f.log[0], c.logLine);
    } else {
      EXPECT_TRUE(f.log.empty());
    }
  }
}

// When the longer tile that would warm up the processing cannot be made, the pipeline must still
// process the base instead of skipping the EQ along with it.
TEST(SelectionRenderPipeline, AFailedTiledBakeStillProcessesTheWholeBase) {
  Fixture f;
  auto job = f.job(0.5, 1.0);
  job.loopFade = 0.05;
  job.cycles = 4;
  job.eq.bands[2].gain = 6;
  auto stages = SelectionRenderPipeline::Stages::standard({});
  std::vector<std::string> eqInputs;
  // Halving the signal leaves a mark that can be measured in the export, and the recorded paths
  // show how often the stage ran.
  stages.eq = [&](const std::string& file, const EQSettings&) {
    eqInputs.push_back(file);
    return NormalizeRenderer::scaled(file, 0.5f, "eq");
  };
  auto realTile = stages.tile;
  stages.tile = [&](const std::string& file, int64_t times) {
    if (times != 4) return fail("no tile");  // the warm-up tile fails, the repetition works
    return realTile(file, times);
  };
  std::string out = SelectionRenderPipeline::render(job, {}, stages);
  // One call means that the failure neither skipped the EQ nor made it run a second time on top of
  // its own result.
  ASSERT_EQ(eqInputs.size(), 1u);
  auto processed = AudioFixtures::readAll(out)[0];
  float peak = 0;
  for (float x : processed) peak = std::max(peak, std::fabs(x));
  EXPECT_LT(peak, 0.4f);  // the source peaks near 0.7: the EQ stand-in halved it
  EXPECT_EQ(Paths::lastComponent(out), "Pad \u2014 loop \u00d74.wav");
}

TEST(SelectionRenderPipeline, CancellationEndsTheExport) {
  Fixture f;
  auto cancel = std::make_shared<ExportProgress::CancelFlag>();
  // Set before the run begins, so the outcome does not depend on timing: the render has to notice
  // the flag and end in the cancelled exception instead of returning a path.
  cancel->cancel();
  EXPECT_THROW(ExportProgress::run([](double) {}, cancel, [&] { return SelectionRenderPipeline::render(f.job(), {}); }),
               ExportProgress::Cancelled);
}

TEST(SelectionRenderPipeline, ALoopTooLongForAWavFileIsRefused) {
  Fixture f;
  auto job = f.job(0.5, 1.0);
  job.loopContext = true;
  // At 22050 frames a cycle this asks for about 44 trillion frames, some 176 TB as 32-bit float.
  // The refusal has to come before such a file is attempted.
  job.cycles = 2'000'000'000;
  EXPECT_THROW(SelectionRenderPipeline::render(job, {}), RenderFailure);
}

TEST(SelectionRenderPipeline, InvalidSamplesFailAPcmExport) {
  // A PCM conversion would store NaN as silence and infinity as full scale, both passing as audio.
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float value;
    int64_t sampleRate;
  } cases[] = {{std::numeric_limits<float>::quiet_NaN(), 0}, {inf, 0}, {-inf, 0}, {inf, 48000}};
  for (const auto& c : cases) {
    Fixture f;
    auto signal = AudioFixtures::testSignal(1, 88200);
    // Frame 30000 lies inside the selection, which covers frames 22050 up to 44100. A bad sample
    // outside it would never reach the export.
    signal[0][30000] = c.value;
    AudioFixtures::write(f.source, signal);
    auto job = f.job(0.5, 1.0);
    job.bitDepth = "int24";
    // The last case also asks for 48000 Hz, so an infinity has to be caught when a rate conversion
    // is part of the export as well.
    job.sampleRate = c.sampleRate;
    EXPECT_THROW(SelectionRenderPipeline::render(job, {}), ExportVerifier::Failure) << c.value << " " << c.sampleRate;
  }
}

TEST(SelectionRenderPipeline, ASourceThatStopsDecodingFailsTheExport) {
  Fixture f;
  const std::string cut = f.folder.file("Cut.flac");
  if (!AudioFixtures::writeCutFlac(cut, AudioFixtures::testSignal(1, 88200))) GTEST_SKIP() << "sox is not installed";
  // Both without and with a pitch change, so the broken source must be noticed whether or not a
  // pitch stage is asked for. A shorter file passed off as the full selection would be the wrong
  // result.
  for (double cents : {0.0, 300.0}) {
    auto job = f.job(0.2, 1.9);
    job.sourceURL = cut;
    job.pitchCents = cents;
    EXPECT_THROW(SelectionRenderPipeline::render(job, {}), std::exception) << cents;
  }
}

TEST(SelectionRenderPipeline, AFormatThatCouldNotBeWrittenFailsTheExport) {
  Fixture f;
  auto job = f.job(0.0, 2.0);  // 353 kB of float; 1.15 MB as 24-bit PCM at 192 kHz
  job.bitDepth = "int24";
  job.sampleRate = 192000;
  // The limit lies between the two sizes: the float cut fits, and the converted file does not.
  // That makes the format step the one that fails.
  FileSizeLimit limit(600000);
  try {
    SelectionRenderPipeline::render(job, {});
    ADD_FAILURE() << "an export not in the format asked for went out";
  } catch (const RenderFailure& error) {
    // Only the start of the message is compared, since the reason after it comes from the failed
    // write and may differ between systems.
    EXPECT_EQ(std::string(error.what()).rfind("The export could not be written in the chosen format: ", 0), 0u)
        << error.what();
  }
}

TEST(SelectionRenderPipeline, AFailedRenderLeavesNoFilesBehind) {
  // The float cut takes 352800 bytes. A limit of 100000 therefore stops the cut itself, 600000
  // lets it pass and stops the 1.15 MB conversion, and 400000 has room for one float file of that
  // length before a later step fails.
  const struct {
    const char* name;
    rlim_t limit;
    bool reverse;
    double cents;
  } cases[] = {
      {"the cut fails midway", 100000, false, 0},
      {"the format step fails", 600000, false, 0},
      {"a pitched ping-pong fails after its pitch stage", 400000, true, 300},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto job = f.job(0.0, 2.0);
    job.bitDepth = "int24";
    job.sampleRate = 192000;
    job.reverse = c.reverse;
    job.pitchCents = c.cents;
    const std::string renders = AudioSegmentExporter::exportFolder();
    auto listing = [&] {
      auto names = FileIO::list(renders).value_or(std::vector<std::string>{});
      // The order of a directory listing is not defined, so both listings are sorted before they
      // are compared.
      std::sort(names.begin(), names.end());
      return names;
    };
    const auto before = listing();
    {
      // The limit lives only in this block, so it no longer applies when the folder is listed
      // again.
      FileSizeLimit limit(c.limit);
      EXPECT_ANY_THROW(SelectionRenderPipeline::render(job, {})) << c.name;
    }
    // A retry on the same volume needs the room the failed render took.
    EXPECT_EQ(listing(), before) << c.name;
  }
}

TEST(SelectionRenderPipeline, LongSourceNamesStillExport) {
  // Takes a string instead of a char because the characters used are two bytes each in UTF-8,
  // which is how 120 of them make 240 bytes.
  auto repeated = [](const char* character, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += character;
    return out;
  };
  // The first source name fits in 255 bytes, but its export name would not: 240 for the stem, 16
  // for the dash and the time range, and 4 for the extension make 260. The second case adds pitch,
  // reversal and looping, whose names have to fit too.
  const struct {
    const char* name;
    std::string stem;
    bool loop;
  } cases[] = {
      {"a 240-byte name, plain cut", repeated("\u00e4", 120), false},
      {"a 190-byte name, pitched reversed loop", repeated("\u00f6", 95), true},
  };
  for (const auto& c : cases) {
    Fixture f;
    const std::string source = f.folder.file(c.stem + ".wav");
    AudioFixtures::write(source, AudioFixtures::testSignal(1, 88200));
    auto job = f.job(0.5, 1.0);
    job.sourceURL = source;
    if (c.loop) {
      job.pitchCents = 300;
      job.reverse = true;
      job.cycles = 2;
      job.loopContext = true;
    }
    std::string out;
    ASSERT_NO_THROW(out = SelectionRenderPipeline::render(job, {})) << c.name;
    const std::string name = Paths::lastComponent(out);
    EXPECT_LE(name.size(), 255u) << c.name;
    // Cut between characters: the kept start of the stem, then the suffix whole.
    EXPECT_EQ(name.substr(0, 100), c.stem.substr(0, 100)) << c.name;
    EXPECT_EQ(name.substr(name.size() - 4), ".wav") << c.name;
    EXPECT_TRUE(Unicode::isValidUtf8(name)) << c.name;
  }
}

TEST(SelectionRenderPipeline, APcmExportSaysHowManySamplesClipped) {
  Fixture f;
  auto loud = AudioFixtures::testSignal(1, 88200);
  for (float& v : loud[0]) v *= 1.6f;  // peaks near +4 dBFS
  AudioFixtures::write(f.source, loud);
  int64_t over = 0;
  // Counts samples strictly beyond full scale, over the same frames that the half-second selection
  // cuts out.
  for (size_t i = 22050; i < 44100; ++i) over += std::fabs(loud[0][i]) > 1.0f;
  // With nothing over full scale the comparison below would prove nothing.
  ASSERT_GT(over, 0);
  for (const char* depth : {"int24", "float32"}) {
    // One fixture serves both depths, so the line logged for the first must not be found again
    // during the second.
    f.log.clear();
    auto job = f.job(0.5, 1.0);
    job.bitDepth = depth;
    SelectionRenderPipeline::render(job, {});
    const std::string said = "TAMBRELIX: export clipped " + std::to_string(over) + " samples at full scale";
    const bool logged = std::find(f.log.begin(), f.log.end(), said) != f.log.end();
    // Float can store values beyond full scale unchanged, so the float export has nothing to clip
    // and must not claim that it did.
    EXPECT_EQ(logged, std::string(depth) == "int24") << depth;
  }
}

TEST(SelectionRenderPipeline, PitchThatIsNotANumberIsRefused) {
  Fixture f;
  const double inf = std::numeric_limits<double>::infinity();
  // NaN makes every ordered comparison false, so a range check written as "too low or too high"
  // would let it through. It needs a check of its own.
  for (double cents : {std::numeric_limits<double>::quiet_NaN(), inf, -inf}) {
    for (bool reverse : {false, true}) {
      auto job = f.job(0.5, 1.0);
      job.pitchCents = cents;
      job.reverse = reverse;
      EXPECT_THROW(SelectionRenderPipeline::render(job, {}), RenderFailure) << cents << (reverse ? " reversed" : "");
    }
  }
}

TEST(SelectionRenderPipeline, LoopsThroughEffectsAreRenderedInSteadyState) {
  const std::string delay = "61756678.64656c79.6170706c";
  for (bool steadyFails : {false, true}) {
    SCOPED_TRACE(steadyFails ? "steady state fails" : "steady state");
    Fixture f;
    auto job = f.job(0.5, 0.75);
    job.cycles = 3;
    job.loopContext = true;
    job.fxSnapshot.mode = PreviewPlayer::FXMode::insert;
    job.fxSlots = {{delay, std::nullopt, false, nullptr}};
    auto stages = SelectionRenderPipeline::Stages::standard({});
    if (steadyFails)
      stages.steadyCycle = [](const std::string&, const SelectionExportJob&, double) -> FXSteadyState::Outcome {
        throw std::runtime_error("Empty loop cycle");
      };
    std::string out = SelectionRenderPipeline::render(job, {}, stages);
    // Three cycles of 0.25 s, 11025 frames each, whether the steady state worked or a fallback
    // took its place.
    EXPECT_EQ(framesOf(out), 3 * 11025);
    auto outcome = SelectionRenderPipeline::lastFXLoopOutcome();
    // The succeeding pass runs first, so the failing one also shows that an outcome from an
    // earlier export does not linger.
    EXPECT_EQ(outcome.has_value(), !steadyFails);
    if (outcome) {
      EXPECT_EQ(outcome->cycleFrames, 11025);
    }
    for (const auto& line : f.log) EXPECT_EQ(line.find("FX export failed"), std::string::npos) << line;
  }
}

TEST(SelectionRenderPipeline, TheSameJobIsRenderedOnceThroughTheCache) {
  Fixture f;
  // A cache of the test's own, so no earlier render can answer the first request.
  ExportRenderCache cache;
  auto job = f.job();
  std::string first = SelectionRenderPipeline::renderCached(job, {}, {}, cache);
  EXPECT_EQ(SelectionRenderPipeline::renderCached(job, {}, {}, cache), first);
  // Any change that alters the sound must miss the cache; a path equal to the first would hand out
  // the old selection.
  job.endSeconds = 1.1;
  EXPECT_NE(SelectionRenderPipeline::renderCached(job, {}, {}, cache), first);
}

TEST(SelectionRenderPipeline, TheLegacyLoopModeWarmsUpEightSecondsOfCycles) {
  Fixture f;
  auto job = f.job(0.5, 0.75);  // a 0.25 s cycle: 32 warm-up cycles
  job.cycles = 2;
  job.loopContext = true;
  job.fxSnapshot.mode = PreviewPlayer::FXMode::insert;
  job.fxSlots = {{"61756678.64656c79.6170706c", std::nullopt, false, nullptr}};
  auto stages = SelectionRenderPipeline::Stages::standard({});
  std::vector<int64_t> tiles;
  auto realTile = stages.tile;
  stages.tile = [&](const std::string& file, int64_t times) {
    tiles.push_back(times);
    return realTile(file, times);
  };
  stages.steadyCycle = [](const std::string&, const SelectionExportJob&, double) -> FXSteadyState::Outcome {
    throw std::runtime_error("the steady state is not used in the legacy mode");
  };
  // This switch is shared by the whole process, so it is put back right after the render for the
  // tests that expect the usual mode.
  SelectionRenderPipeline::legacyFXLoop = true;
  std::string out = SelectionRenderPipeline::render(job, {}, stages);
  SelectionRenderPipeline::legacyFXLoop = false;
  // A single tile of 35 cycles: 32 to warm up (8 s divided by 0.25 s), the 2 asked for and 1 more.
  // The next check shows that just the 2 remain in the export.
  EXPECT_EQ(tiles, std::vector<int64_t>{32 + 2 + 1});
  EXPECT_EQ(framesOf(out), 2 * 11025);
  EXPECT_FALSE(SelectionRenderPipeline::lastFXLoopOutcome());
}
