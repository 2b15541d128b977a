// The level sub-tests of the effect null test: mono and 44.1 kHz material keeps the level of
// 48 kHz stereo material through the pitch renderer, the EQ renderer, a pass-through effect and
// a composition export, and pitched noise changes level alike at both rates.
#include "probes/FXNullTest.h"
#include "probes/FXNullTestSupport.h"

#include "audio/EQRenderer.h"
#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/AudioFileWriter.h"
#include "probes/support/ProjectCopyProbe.h"
#include "render/PitchRenderer.h"
#include "state/AudioFileOpener.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <optional>

namespace FXNullTest {
namespace {

// Level of every sample of every channel in dB (silence: -240).
double levelDb(const std::string& url, const std::string& failure) {
  // Only a RenderFailure from the read is replaced by the caller's message; other exceptions pass
  // through to the test's own handler.
  ProjectCopyProbe::Audio audio;
  try {
    audio = ProjectCopyProbe::read(url);
  } catch (const RenderFailure&) {
    throw RenderFailure(failure);
  }
  double sum = 0;
  for (const auto& channel : audio.channels)
    for (float v : channel) {
      float square = v * v;
      sum += double(square);
    }
  // Dividing by frames times channels makes the level independent of the channel count: the same
  // sine in one channel or in two gives the same figure. A file without samples divides by 1 and
  // lands on the floor.
  const double count = double(audio.frames()) * double(audio.channels.size());
  return 20 * std::log10(std::max(std::sqrt(sum / std::max(count, 1.0)), 1e-12));
}

// Uniform noise in [-0.1, 0.1), its own generator per channel, the same on every run.
void whiteNoise(const std::string& to, double sampleRate, uint32_t channels, double seconds) {
  FileIO::removeFile(to).ignore("the writer below replaces an old file");
  const auto frames = uint32_t(sampleRate * seconds);
  AudioWriterSettings settings;
  settings.sampleRate = sampleRate;
  settings.channelCount = channels;
  auto writer = AudioFileWriter::create(to, settings);
  PcmBuffer buffer(AudioFormat::standard(sampleRate, channels), frames);
  buffer.setFrameLength(frames);
  for (uint32_t c = 0; c < channels; ++c) {
    // The seed depends only on the channel number, so the two channels of a stereo file differ
    // from each other while repeated runs agree.
    uint64_t state = 0x9E3779B97F4A7C15ull + uint64_t(c) * 0xD1B54A32D192ED03ull;
    float* out = buffer.channel(c);
    for (uint32_t i = 0; i < frames; ++i) {
      // The unsigned product wraps modulo 2^64, which is well defined and is what the generator
      // relies on.
      state = state * 0x5851F42D4C957F2Dull + 0x14057B7EF767814Full;
      // The signed shift keeps the upper 53 bits, a range of -2^52 up to but not including 2^52.
      // Dividing by 2^52 gives [-1, 1), which is then scaled by 0.1.
      out[i] = float(double(int64_t(state) >> 11) / 4503599627370496.0) * 0.1f;
    }
  }
  writer->write(buffer);
  writer->close();
}

// One cycle with effects off, so that a change in level between source and export can be put down
// to eq.
CompositionExportJob compositionEQJob(const std::string& source, const EQSettings& eq) {
  CompositionExportJob job;
  job.sourceURL = source;
  job.cycles = 1;
  job.fxSnapshot = {PreviewPlayer::FXMode::off, 0, std::nullopt};
  job.eq = eq;
  job.naming = "suffix";
  job.bitDepth = "float32";
  return job;
}

}  // namespace

// Sends the same 440 Hz sine in three formats through the pitch renderer, the EQ renderer and a
// pass-through effect, comparing each with its own source. The EQ gains are collected on the way
// and compared after the loop, first between the two mono rates and then with a composition
// export.
bool runMono44kLevelTest(const FXOfflineRenderer::Slot& passthroughSlot) {
  struct Case {
    const char* label;
    double rate;
    uint32_t channels;
  };
  // The labels are also keys: the gains under "mono 44.1k" and "mono 48k" are looked up after the
  // loop, and the comparisons are skipped if they are not found. Change a label here and there
  // together.
  const Case cases[] = {{"mono 44.1k", 44100, 1}, {"mono 48k", 48000, 1}, {"stereo 44.1k", 44100, 2}};
  try {
    auto rmsDb = [](const std::string& url) {
      return levelDb(url, "mono 44.1k level: read failed " + Paths::lastComponent(url));
    };
    EQSettings boosted = EQSettings::flat();
    // The gain reached at 440 Hz need not be 6 dB. It is only compared between rates and
    // renderers, which must agree on it.
    boosted.bands.at(2).gain = 6.0;
    std::map<std::string, double> eqGain;
    std::optional<std::string> keptMono44k;
    double keptMono44kDb = 0;
    bool result = true;
    for (const auto& c : cases) {
      const auto name =
          "tambrelix-mono44k-level-" + std::to_string(int64_t(c.rate)) + "-" + std::to_string(c.channels) + "ch.wav";
      const auto source = writeSineWave(temporaryFile(name), c.rate, 440, 2.0, 0.5f, c.channels);
      const double srcDb = rmsDb(source);

      const auto pitched = PitchRenderer::render(source, 300.0f);
      const double pitchDb = rmsDb(pitched);
      // The renderer's result is compared with the source path before removal, because deleting
      // the source here would take it from the steps that follow.
      if (pitched != source) FileIO::removeFile(pitched).ignore("clean-up of the probe's temporary files");

      const auto equalized = EQRenderer::render(source, boosted);
      const double eqDb = rmsDb(equalized);
      if (equalized != source) FileIO::removeFile(equalized).ignore("clean-up of the probe's temporary files");
      eqGain[c.label] = eqDb - srcDb;

      const int64_t length = AudioFileOpener::open(source)->length();
      // The wet render covers the full 2 s of the source, and the mixdown gets a constant weight
      // of 1 over its whole length. What comes back must therefore be the source itself, to within
      // 1e-6 per sample.
      const auto wet = FXOfflineRenderer::renderWet({.source = source, .endSeconds = 2.0, .slots = {passthroughSlot}});
      const auto mix = FXOfflineRenderer::mixdown(
          source, 0, length, wet, [](double) { return 1.0; }, length, c.rate, 0);
      const float maxDiff = maxAbsoluteDifference(source, mix);
      FileIO::removeFile(wet.url).ignore("clean-up of the probe's temporary files");
      FileIO::removeFile(mix).ignore("clean-up of the probe's temporary files");

      // The EQ gain is printed with this case but judged only after the loop, once both mono rates
      // are known.
      const bool pass = std::fabs(pitchDb - srcDb) < 0.5 && maxDiff < 1e-6f;
      std::printf(
          "mono 44.1k level %s: pitch +300 %+.2f dB (vaite |x| < 0.5)  EQ +6 dB -> %+.2f dB  FX-lapiajo "
          "maxDiff=%.3e (vaite < 1e-6)  %s\n",
          c.label, pitchDb - srcDb, eqDb - srcDb, double(maxDiff), passText(pass));
      result = result && pass;
      // This source and its level are kept for the composition export after the loop; the other
      // sources are deleted right away.
      if (std::string(c.label) == "mono 44.1k") {
        keptMono44k = source;
        keptMono44kDb = srcDb;
      } else {
        FileIO::removeFile(source).ignore("clean-up of the probe's temporary files");
      }
    }

    auto a = eqGain.find("mono 44.1k"), b = eqGain.find("mono 48k");
    if (a != eqGain.end() && b != eqGain.end()) {
      const double difference = std::fabs(a->second - b->second);
      const bool pass = difference < 0.2;
      std::printf("mono 44.1k level EQ: 44.1k %+.2f dB vs 48k %+.2f dB (ero %.2f, vaite < 0.2)  %s\n", a->second,
                  b->second, difference, passText(pass));
      result = result && pass;
    }
    // Without the kept source or the 48 kHz gain there is nothing to compare the composition with,
    // so the result so far stands.
    if (!keptMono44k || b == eqGain.end()) return result;
    const auto exported = renderCompositionExport(compositionEQJob(*keptMono44k, boosted));
    const double compDb = rmsDb(exported), srcDb = keptMono44kDb;
    FileIO::removeFile(exported).ignore("clean-up of the probe's temporary files");
    // The composition's gain on 44.1 kHz material is held against EQRenderer's gain at 48 kHz: if
    // the latter is +5.0 dB, anything strictly between +4.8 and +5.2 passes.
    const double gain = compDb - srcDb, difference = std::fabs(gain - b->second);
    const bool pass = difference < 0.2;
    std::printf("mono 44.1k level composition EQ: %+.2f dB vs EQRenderer 48k %+.2f dB (ero %.2f, vaite < 0.2)  %s\n",
                gain, b->second, difference, passText(pass));
    FileIO::removeFile(*keptMono44k).ignore("clean-up of the probe's temporary files");
    return result && pass;
  } catch (const std::exception& error) {
    std::printf("mono 44.1k level: FAIL (%s)\n", error.what());
    return false;
  }
}

// Raises white noise by 400 cents at 44.1 and 48 kHz, in stereo and then in mono, and compares how
// much its level changes. Unlike the sine test, this covers material that fills the whole band.
bool runPitchMaterialLevelTest() {
  try {
    bool all = true;
    for (uint32_t channels : {2u, 1u}) {
      double change[2] = {0, 0};
      // The order fixes the meaning of change: index 0 is 44.1 kHz and index 1 is 48 kHz, as the
      // printout expects.
      const double rates[2] = {44100, 48000};
      for (int r = 0; r < 2; ++r) {
        const auto source = temporaryFile("tambrelix-pitch-material-" + std::to_string(int64_t(rates[r])) + "-" +
                                          std::to_string(channels) + "ch.wav");
        whiteNoise(source, rates[r], channels, 4.0);
        const auto pitched = PitchRenderer::render(source, 400.0f);
        // Each file is compared with its own source, so small differences in level between the
        // noise files cancel out.
        change[r] = levelDb(pitched, "pitch material level: read failed") -
                    levelDb(source, "pitch material level: read failed");
        if (pitched != source) FileIO::removeFile(pitched).ignore("clean-up of the probe's temporary files");
        FileIO::removeFile(source).ignore("clean-up of the probe's temporary files");
      }
      const double difference = std::fabs(change[0] - change[1]);
      // Noise may change level when it is shifted, hence the wide 4.5 dB for each rate; what must
      // hold is that both change alike. Changes of -1.00 and -1.10 dB pass, while -1.00 and -1.20
      // dB fail although each is small.
      const bool pass = difference < 0.15 && std::fabs(change[0]) < 4.5 && std::fabs(change[1]) < 4.5;
      std::printf(
          "pitch material level %s valkoinen kohina +400 ct: 44.1k %+.2f dB  48k %+.2f dB  ero %.2f (vaite < "
          "0.15, kumpikin |x| < 4.5)  %s\n",
          channels == 2 ? "stereo" : "mono", change[0], change[1], difference, passText(pass));
      all = all && pass;
    }
    return all;
  } catch (const std::exception& error) {
    std::printf("pitch material level: FAIL (%s)\n", error.what());
    return false;
  }
}

}  // namespace FXNullTest
