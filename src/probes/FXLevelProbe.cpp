#include "probes/FXLevelProbe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "audio/AudioEngine.h"
#include "audio/LoopCrossfade.h"
#include "audition/PreviewPlayer.h"
#include "fx/FXChain.h"
#include "fx/FXStateCoding.h"
#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/formats/Uuid.h"
#include "platform/graph/AudioGraph.h"
#include "platform/graph/EffectUnitNode.h"
#include "platform/graph/PlayerNode.h"
#include "platform/media/AudioFileWriter.h"
#include "platform/plugins/PluginEffectUnit.h"
#include "platform/queues/MainQueue.h"
#include "probes/ProbeAudio.h"
#include "probes/support/ProbeSupport.h"
#include "state/AudioFileOpener.h"

namespace FXLevelProbe {
namespace {

using ProbeSupport::format;
using ProbeSupport::line;

const char* text(Material material) { return material == Material::sine ? "sine" : "noise"; }

double dbOfMean(double mean) { return 10 * std::log10(std::max(mean, 1e-20)); }

struct Run {
  bool failed = false;
  void check(double difference, double threshold, const std::string& label, const std::string& value) {
    bool pass = std::fabs(difference) < threshold;  // not a number fails
    if (!pass) failed = true;
    line(std::string("  ") + (pass ? "PASS" : "FAIL") + " " + label + ": " + value);
  }
};

std::string whole(double rate) { return format("%.0f", rate); }

}  // namespace

std::string writeSource(const std::string& folder, double rate, int channels, Material material,
                        const std::string& tag) {
  std::string path = Paths::join(
      folder, "src-" + tag + "-" + text(material) + "-" + whole(rate) + "-" + std::to_string(channels) + ".wav");
  if (FileIO::exists(path)) return path;
  if (!(rate > 0) || channels < 1) throw RenderFailure("format");
  const uint32_t frames = uint32_t(rate * 4);
  PcmBuffer buffer(AudioFormat::standard(rate, uint32_t(channels)), frames);
  buffer.setFrameLength(frames);
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (uint32_t c = 0; c < uint32_t(channels); ++c) {
    float* out = buffer.channel(c);
    float s1 = 0, s2 = 0, s3 = 0;
    for (uint32_t j = 0; j < frames; ++j) {
      if (material == Material::sine) {
        out[j] = float(0.5 * std::sin(double(j) * 2764.601535159018 / rate));
        continue;
      }
      state = state * 0x5851F42D4C957F2Dull + 0x14057B7EF767814Full;
      double white = double(int64_t(state) >> 11) / 4503599627370496.0;
      s1 += (float(white) - s1) * 0.5f;
      s2 += (s1 - s2) * 0.5f;
      s3 += (s2 - s3) * 0.5f;
      out[j] = s3 * 1.2f;
    }
  }
  auto writer = AudioFileWriter::create(
      path, {AudioFileType::wav, rate, uint32_t(channels), SampleEncoding::float32, std::nullopt});
  writer->write(buffer);
  writer->close();
  return path;
}

Channels readChannels(const std::string& path) {
  auto file = AudioFileOpener::open(path);
  uint32_t frames = uint32_t(std::max<int64_t>(1, file->length()));
  std::optional<PcmBuffer> buffer;
  try {
    buffer.emplace(file->processingFormat(), frames);
  } catch (const std::bad_alloc&) {
    throw RenderFailure("buffer");
  }
  uint32_t n = file->read(*buffer, frames);
  Channels out(buffer->channelCount());
  for (uint32_t c = 0; c < out.size(); ++c) out[c].assign(buffer->channel(c), buffer->channel(c) + n);
  return out;
}

double level(const Channels& channels) {
  const size_t n = channels.front().size();
  const size_t from = size_t(double(n) * 0.25), to = std::min(n, size_t(double(n) * 0.25 * 3.5));
  double sum = 0;
  size_t count = 0;
  for (const auto& channel : channels)
    for (size_t i = from; i < to && i < channel.size(); ++i) {
      sum += double(channel[i]) * double(channel[i]);
      ++count;
    }
  return dbOfMean(count ? sum / double(count) : 0);
}

double liveLevel(const std::string& source, double deviceRate, const std::optional<FXOfflineRenderer::Slot>& slotGiven,
                 const std::string& folder) {
  auto file = AudioFileOpener::open(source);
  if (!(deviceRate > 0)) throw RenderFailure("device format");
  const AudioFormat device = AudioFormat::standard(deviceRate, 2);
  AudioGraph::Options options;
  options.useDevices = false;
  AudioGraph engine(options);
  std::string error;
  if (!engine.enableManualRenderingMode(device, 1024, &error)) throw RenderFailure(error);
  engine.connect(engine.mainMixerNode(), engine.outputNode(), device);

  FXChain chain(Paths::join(folder, "probe-fx-chain.json"));
  std::vector<std::shared_ptr<AudioNode>> units;
  if (slotGiven) {
    auto instance = FXOfflineRenderer::instantiateSynchronously(*slotGiven);
    if (auto state = FXStateCoding::decode(slotGiven->stateBase64)) instance->setFullState(*state);
    units.push_back(std::make_shared<EffectUnitNode>(std::make_shared<PluginEffectUnit>(instance)));
  }
  auto player = std::make_shared<PlayerNode>();
  engine.attach(player);
  chain.buildSubgraphIfNeeded(engine);
  chain.units = units;
  chain.rebuildGraphConnections(engine);
  chain.buildSubgraphIfNeeded(engine);
  std::shared_ptr<AudioNode> input = chain.fxInputMixer;
  if (!input) input = engine.mainMixerNode();
  engine.connect(player, input, file->processingFormat());

  chain.isEngaged = true;
  for (int i = 0; i < 60; ++i) chain.tickWet(1.0);
  float dry = chain.dryMixer ? chain.dryMixer->outputVolume() : -1.0f;
  float wet = chain.wetMixer ? chain.wetMixer->outputVolume() : -1.0f;
  if (dry != 0.0f || wet != 1.0f)
    throw RenderFailure(format("dry/wet ei asettunut: (dry: %.1f, wet: %.1f)", double(dry), double(wet)));

  auto whole = std::make_shared<PcmBuffer>(file->processingFormat(), uint32_t(std::max<int64_t>(1, file->length())));
  file->read(*whole);
  player->scheduleBuffer(whole);
  if (!engine.start(&error)) throw RenderFailure(error);
  player->play();

  const uint32_t capacity = uint32_t(deviceRate * 4);
  Channels out(2, std::vector<float>(capacity));
  PcmBuffer block(engine.manualRenderingFormat(), engine.manualRenderingMaximumFrameCount());
  uint32_t rendered = 0;
  while (rendered < capacity) {
    uint32_t n = std::min(capacity - rendered, block.frameCapacity());
    if (engine.renderOffline(n, block) != RenderStatus::success || block.frameLength() == 0) break;
    for (uint32_t c = 0; c < 2; ++c)
      std::copy(block.channel(std::min(c, block.channelCount() - 1)),
                block.channel(std::min(c, block.channelCount() - 1)) + block.frameLength(), out[c].begin() + rendered);
    rendered += block.frameLength();
  }
  for (auto& channel : out) channel.resize(rendered);
  player->stop();
  engine.pause();
  return level(out);
}

FXOfflineRenderer::Slot slot(const std::string& identifier) {
  auto unit = FXOfflineRenderer::instantiateSynchronously({identifier, std::nullopt, false, nullptr});
  unit->setParameterValue(0, 100.0f);
  return {identifier, FXStateCoding::encode(unit->fullState()), false, nullptr};
}

double exportLevel(const std::string& source, const FXOfflineRenderer::Slot& slotGiven) {
  auto file = AudioFileOpener::open(source);
  const double rate = file->processingFormat().sampleRate;
  const int64_t frames = file->length();
  auto wet = FXOfflineRenderer::renderWet({.source = source, .endSeconds = 4.0, .slots = {slotGiven}});
  std::string mixed;
  try {
    mixed = FXOfflineRenderer::mixdown(
        source, 0, frames, wet, [](double) { return 1.0; }, frames, rate, 0);
  } catch (...) {
    FileIO::removeFile(wet.url).ignore("clean-up of the probe's temporary files");
    throw;
  }
  double result = 0;
  try {
    result = level(readChannels(mixed));
  } catch (...) {
    FileIO::removeFile(mixed).ignore("clean-up of the probe's temporary files");
    FileIO::removeFile(wet.url).ignore("clean-up of the probe's temporary files");
    throw;
  }
  FileIO::removeFile(mixed).ignore("clean-up of the probe's temporary files");
  FileIO::removeFile(wet.url).ignore("clean-up of the probe's temporary files");
  return result;
}

int run() {
  auto folder = Folders::temporaryFolder("tambrelix-fxlevel-" + Uuid::make().substr(0, 6));
  if (!folder) {
    line("FAIL (poikkeus): probe folder");
    return 1;
  }
  Run probe;
  const std::string delayId = "61756678.64656c79.6170706c", reverbId = "61756678.6d726576.6170706c";
  try {
    line("(A) graafin vahvistus (ei AU:ta, wet-reitti paalla)");
    for (int channels : {1, 2})
      for (double rate : {44100.0, 48000.0}) {
        std::string source = writeSource(*folder, rate, channels, Material::sine, "A");
        double difference = liveLevel(source, 48000, std::nullopt, *folder) - level(readChannels(source));
        if (channels == 1)
          line(format("  INFO graph gain 1ch %.0f->48k: %+.3f dB (mono-keskipano, tunnettu)", rate, difference));
        else
          probe.check(difference, 0.02, "graph gain 2ch " + whole(rate) + "->48k", format("%+.3f dB", difference));
      }

    line("(B) AUDelay 100 % (taajuusriippumaton): elava == vienti");
    auto delay = slot(delayId);
    const std::pair<double, double> pairs[] = {{44100, 44100}, {44100, 48000}, {48000, 44100}, {48000, 48000}};
    for (int channels : {1, 2})
      for (auto [sourceRate, deviceRate] : pairs)
        for (Material material : {Material::sine, Material::noise}) {
          std::string source = writeSource(*folder, sourceRate, channels, material, "p");
          double difference = liveLevel(source, deviceRate, delay, *folder) - exportLevel(source, delay);
          std::string label = std::string("AUDelay ") + text(material) + " " + std::to_string(channels) + "ch " +
                              whole(sourceRate) + "->" + whole(deviceRate);
          if (channels == 1)
            line(format("  INFO %s: elava-vienti %+.3f dB (mono: keskipano -3,01 dB)", label.c_str(), difference));
          else
            probe.check(difference, 0.1, label, format("elava-vienti %+.3f dB", difference));
        }

    line("(C) AUMatrixReverb, lahde- ja laitetaajuus samat: elava == vienti");
    auto reverb = slot(reverbId);
    for (double rate : {44100.0, 48000.0})
      for (Material material : {Material::sine, Material::noise}) {
        std::string source = writeSource(*folder, rate, 2, material, "p");
        double difference = liveLevel(source, rate, reverb, *folder) - exportLevel(source, reverb);
        probe.check(difference, 0.1,
                    std::string("AUMatrixReverb ") + text(material) + " stereo " + whole(rate) + "->" + whole(rate),
                    format("elava-vienti %+.3f dB", difference));
      }

    line("(D) AUMatrixReverb, lahde 44,1 k / laite 48 k (GUI-testin B10): tunnettu AU:n taajuusriippuvuus");
    for (Material material : {Material::sine, Material::noise}) {
      std::string source = writeSource(*folder, 44100, 2, material, "p");
      double live = liveLevel(source, 48000, reverb, *folder);
      double exported = exportLevel(source, reverb);
      line(format(
          "  INFO AUMatrixReverb %s stereo 44.1->48k: elava-vienti %+.3f dB (AU:n oma ero, ei graafin vahvistus)",
          text(material), live - exported));
      if (material == Material::sine) {
        std::string native = writeSource(*folder, 48000, 2, material, "p");
        double difference = live - exportLevel(native, reverb);
        probe.check(difference, 0.1, "syy = AU:n taajuus",
                    format("elava(44.1->48k) - vienti(natiivi 48k) %+.3f dB", difference));
      }
    }

    line("(E) mono-lahde + stereo-vain AU (AUMatrixReverb): vienti keskiarvoistaa stereomarkan monoksi");
    for (Material material : {Material::sine, Material::noise}) {
      std::string source = writeSource(*folder, 48000, 1, material, "p");
      double difference = liveLevel(source, 48000, reverb, *folder) - exportLevel(source, reverb);
      line(
          format("  INFO AUMatrixReverb %s MONO 48->48k: elava-vienti %+.2f dB (elava = kanavan teho, vienti = "
                 "L/R-keskiarvo; TUNNETTU, siirretty)",
                 text(material), difference));
    }
  } catch (const std::exception& error) {
    line(std::string("FAIL (poikkeus): ") + error.what());
    FileIO::removeTree(*folder).ignore("clean-up before giving up");
    return 1;
  }
  line(probe.failed ? "fx-level-probe: FAIL" : "fx-level-probe: PASS");
  FileIO::removeTree(*folder).ignore("clean-up of the probe's temporary files");
  return probe.failed ? 1 : 0;
}

int runRealEngine(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    Channels source;
    try {
      source = readChannels(path);
    } catch (const std::exception&) {
      line("FAIL: luku " + path);
      return 1;
    }
    auto player = std::make_unique<PreviewPlayer>(ProbeAudio::engine(), ProbeAudio::fxChain(), ProbeAudio::streaming());
    if (!player->load(path, false)) {
      line("FAIL: avaus " + path);
      return 1;
    }
    player->setVolume(0.05f);
    AudioGraph& engine = ProbeAudio::engine().sharedEngine();
    auto mixer = engine.mainMixerNode();
    AudioFormat output = engine.outputFormat(mixer, 0).value_or(AudioFormat::standard(48000, 2));
    struct Capture {
      std::mutex mutex;
      Channels channels;
    };
    auto capture = std::make_shared<Capture>();
    capture->channels.resize(output.channelCount);
    engine.installTap(mixer, 0, 1024, [capture](const PcmBuffer& buffer, const AudioTime&) {
      std::lock_guard lock(capture->mutex);
      for (uint32_t c = 0; c < capture->channels.size() && c < buffer.channelCount(); ++c)
        capture->channels[c].insert(capture->channels[c].end(), buffer.channel(c),
                                    buffer.channel(c) + buffer.frameLength());
    });
    player->resume();
    MainQueue::runFor(0.6);
    size_t skip = 0;
    {
      std::lock_guard lock(capture->mutex);
      skip = capture->channels.empty() ? 0 : capture->channels[0].size();
    }
    MainQueue::runFor(1.0);
    player->pause();
    MainQueue::runFor(0.3);
    engine.removeTap(mixer, 0);
    Channels captured;
    {
      std::lock_guard lock(capture->mutex);
      captured = capture->channels;
    }
    const size_t second = size_t(output.sampleRate);
    auto dbOf = [&](const std::vector<float>& samples) {
      double sum = 0;
      size_t count = 0;
      for (size_t i = skip; i < samples.size() && i < skip + second; ++i, ++count)
        sum += double(samples[i]) * double(samples[i]);
      return dbOfMean(count ? sum / double(count) : 0);
    };
    double mean = 0;
    for (const auto& channel : source) {
      double sum = 0;
      for (float v : channel) sum += double(v) * double(v);
      mean += channel.empty() ? 0 : sum / double(channel.size());
    }
    double sourceDb = dbOfMean(source.empty() ? 0 : mean / double(source.size()));
    double expected = sourceDb - 26.020599783849786;
    double left = captured.empty() ? -200 : dbOf(captured[0]);
    double right = captured.size() > 1 ? dbOf(captured[1]) : left;
    line(Paths::lastComponent(path) + ": laite " + whole(output.sampleRate) + " Hz " +
         std::to_string(output.channelCount) + "ch, lahde " + std::to_string(source.size()) + "ch " +
         format("%.2f dB, odotus %.2f dB, ulos L %.2f R %.2f dB, ero odotukseen %+.2f dB", sourceDb, expected, left,
                right, (left + right) / 2 - expected));
    player.reset();
  }
  return 0;
}

namespace {

std::vector<float> generate(const std::string& material, size_t count, uint64_t& state, double rate) {
  std::vector<float> out(count);
  float b0 = 0, b1 = 0, b2 = 0, brown = 0;
  for (size_t j = 0; j < count; ++j) {
    state = state * 0x5851F42D4C957F2Dull + 0x14057B7EF767814Full;
    float white = float(double(int64_t(state) >> 11) / 4503599627370496.0);
    float sample = 0;
    if (material == "white") {
      sample = white;
    } else if (material == "pink") {
      b0 = 0.99765f * b0 + 0.0990460f * white;
      b1 = 0.963f * b1 + 0.2965164f * white;
      b2 = 0.57f * b2 + 1.0526913f * white;
      sample = b0 + b1 + b2 + 0.1848f * white;
    } else if (material == "brown") {
      brown = (brown + 0.02f * white) * 0.9995f;
      sample = brown;
    } else if (material == "drone") {
      for (int k = 1; k <= 6; ++k) sample += float(std::sin(2 * M_PI * 110 * k * double(j) / rate + k)) / float(k);
    } else {
      sample = float(std::sin(2 * M_PI * 440 * double(j) / rate));
    }
    out[j] = sample;
  }
  float peak = 0;
  for (float v : out) peak = std::max(peak, std::fabs(v));
  float divisor = peak > 0 ? peak : 1;
  for (float& v : out) v = v / divisor * 0.9f;
  return out;
}

float peakOf(const std::vector<float>& samples) {
  float peak = 0;
  for (float v : samples) peak = std::max(peak, std::fabs(v));
  return peak;
}

double rms(const std::vector<float>& samples) {
  double sum = 0;
  for (float v : samples) sum += double(v) * double(v);
  return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

double pct(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

}  // namespace

int runSeamNoise() {
  const double rate = 48000;
  line("Zozi Vudiz -sauma (0,3 s, valinta 0,3-2,7 s, lahdehuippu 0,9): sauman taso ja huippu, 100 siemenella");
  for (const char* material : {"white", "pink", "brown", "drone", "sine"}) {
    std::vector<double> blendLevel, correctedLevel, blendPeak, correctedPeak;
    for (uint64_t i = 1; i <= 100; ++i) {
      uint64_t state = i * 7919;
      auto signal = generate(material, 144000, state, rate);
      std::vector<float> outgoing(signal.begin() + 115200, signal.begin() + 129600);
      std::vector<float> incoming(signal.begin(), signal.begin() + 14400);
      auto blend = LoopCrossfade::blend(outgoing, incoming, LoopCrossfade::BlendMode::adaptive);
      auto corrected = LoopCrossfade::envelopeCorrected(blend, outgoing, incoming, rate);
      double reference = (rms(outgoing) + rms(incoming)) / 2;
      double sourcePeak = std::max(peakOf(outgoing), peakOf(incoming));
      blendLevel.push_back(20 * std::log10(rms(blend) / reference));
      correctedLevel.push_back(20 * std::log10(rms(corrected) / reference));
      blendPeak.push_back(20 * std::log10(double(peakOf(blend)) / sourcePeak));
      correctedPeak.push_back(20 * std::log10(double(peakOf(corrected)) / sourcePeak));
    }
    line(
        format("  %-5s rms dB (blend) p5 %+.2f med %+.2f p95 %+.2f | (+verhokayrakorjaus) p5 %+.2f med %+.2f p95 %+.2f "
               "max %+.2f | huippu vs lahde dB (blend) med %+.2f max %+.2f | (+korjaus) med %+.2f max %+.2f",
               material, pct(blendLevel, 0.05), pct(blendLevel, 0.5), pct(blendLevel, 0.95), pct(correctedLevel, 0.05),
               pct(correctedLevel, 0.5), pct(correctedLevel, 0.95), pct(correctedLevel, 0.999), pct(blendPeak, 0.5),
               pct(blendPeak, 0.999), pct(correctedPeak, 0.5), pct(correctedPeak, 0.999)));
  }
  return 0;
}

}  // namespace FXLevelProbe
