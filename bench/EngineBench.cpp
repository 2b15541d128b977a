// Engine benchmark: 16 stereo players at mixed rates into a 48 kHz mix. Renders 60 s offline
// (real-time factor, worst block) beside the rate conversions alone at the offline quality (the
// engine's ceiling), and then plays 5 s live on the null device (worst render callback against
// the device buffer's duration). Beside them ffmpeg's time for the same resample-and-mix on one
// thread with its samples read through a pipe, the outside reference. Goal: the offline render at
// least 85 % of the ceiling. Each offline figure is the best of a few rounds taken in turn with
// the ceiling's, so a busy machine weighs on both alike.
#include "BenchSupport.h"
#include "platform/graph/AudioGraph.h"
#include "platform/graph/PlayerNode.h"
#include "platform/graph/SampleRateConverter.h"
#include "platform/graph/TimePitchNode.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kPlayers = 16;
constexpr double kRates[] = {44100, 48000, 96000, 22050};
constexpr double kEngineRate = 48000;
constexpr double kSeconds = 60;
constexpr double kPieceSeconds = 5;

std::shared_ptr<PcmBuffer> tone(double rate, double hz) {
  auto frames = uint32_t(rate * kPieceSeconds);
  auto buffer = std::make_shared<PcmBuffer>(AudioFormat::standard(rate, 2), frames);
  for (uint32_t c = 0; c < 2; ++c)
    for (uint32_t i = 0; i < frames; ++i) buffer->channel(c)[i] = 0.05f * float(std::sin(2 * M_PI * hz * i / rate));
  buffer->setFrameLength(frames);
  return buffer;
}

std::vector<std::shared_ptr<PlayerNode>> addPlayers(AudioGraph& graph, double seconds) {
  std::vector<std::shared_ptr<PlayerNode>> players;
  for (int p = 0; p < kPlayers; ++p) {
    double rate = kRates[p % 4];
    auto player = std::make_shared<PlayerNode>();
    graph.attach(player);
    graph.connect(player, graph.mainMixerNode(), AudioFormat::standard(rate, 2));
    auto piece = tone(rate, 220.0 * (1 + p % 5));
    for (int i = 0; i < int(std::ceil(seconds / kPieceSeconds)); ++i) player->scheduleBuffer(piece);
    player->play();
    players.push_back(player);
  }
  return players;
}

// Seconds to render the 60 s in blocks of `block`, and the slowest block.
struct Offline {
  double seconds = 0;
  double worstBlock = 0;
};

Offline offline(uint32_t block) {
  AudioGraph::Options options;
  options.useDevices = false;
  AudioGraph graph(options);
  graph.enableManualRenderingMode(AudioFormat::standard(kEngineRate, 2), block);
  auto players = addPlayers(graph, kSeconds);
  graph.start();
  PcmBuffer buffer(AudioFormat::standard(kEngineRate, 2), block);
  auto total = uint64_t(kSeconds * kEngineRate);
  Offline result;
  auto start = std::chrono::steady_clock::now();
  for (uint64_t done = 0; done < total; done += block) {
    auto t0 = std::chrono::steady_clock::now();
    graph.renderOffline(block, buffer);
    result.worstBlock = std::max(result.worstBlock, BenchSupport::seconds(t0));
  }
  result.seconds = BenchSupport::seconds(start);
  return result;
}

// The players' rate conversions alone, fed from memory in 512-frame pulls: no engine can render
// the mix faster than this.
double conversionsAlone() {
  double wall = 0;
  for (int p = 0; p < kPlayers; ++p) {
    const double rate = kRates[p % 4];
    if (rate == kEngineRate) continue;
    auto piece = tone(rate, 220.0 * (1 + p % 5));
    SampleRateConverter converter(rate, kEngineRate, 2, SampleRateConverter::Quality::veryHigh);
    converter.primeForRenderThread();
    uint32_t at = 0;
    auto pull = [&](float* const* channels, uint32_t maxFrames) {
      const uint32_t n = std::min(maxFrames, piece->frameLength() - at);
      for (uint32_t c = 0; c < 2; ++c) std::copy_n(piece->channel(c) + at, n, channels[c]);
      at = (at + n) % piece->frameLength();
      return n;
    };
    PcmBuffer out(AudioFormat::standard(kEngineRate, 2), 512);
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t done = 0; done < uint64_t(kSeconds * kEngineRate); done += 512)
      converter.render(out.floatChannelData(), 512, pull);
    wall += BenchSupport::seconds(start);
  }
  return wall;
}

void live(uint32_t bufferFrames) {
  AudioGraph::Options options;
  options.useDevices = false;
  options.bufferFrames = bufferFrames;
  options.nullSampleRate = kEngineRate;
  AudioGraph graph(options);
  auto players = addPlayers(graph, 10);
  graph.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  graph.resetRenderStatistics();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  auto stats = graph.renderStatistics();
  graph.pause();
  std::printf("null device, %u-frame buffer: %llu callbacks, worst %.3f ms, mean %.3f ms (buffer lasts %.3f ms)\n",
              bufferFrames, (unsigned long long)stats.callbacks, stats.worstSeconds * 1000,
              stats.callbacks ? stats.totalSeconds / double(stats.callbacks) * 1000 : 0.0,
              bufferFrames / kEngineRate * 1000);
}

// ffmpeg makes the same 16 stereo tones at the players' rates, resamples each to the mix rate
// and mixes them, on one thread, and writes the mix as 32-bit float samples into a pipe that is
// read to its end (a null output would let it skip making the samples).
void ffmpegReference() {
  std::string command = "ffmpeg -v error -threads 1 -filter_complex_threads 1";
  std::string graph;
  for (int p = 0; p < kPlayers; ++p) {
    const int rate = int(kRates[p % 4]);
    command += " -f lavfi -i sine=frequency=" + std::to_string(220 + 20 * p) + ":sample_rate=" + std::to_string(rate) +
               ":duration=" + std::to_string(int(kSeconds));
    graph += "[" + std::to_string(p) + "]aformat=channel_layouts=stereo,aresample=" + std::to_string(int(kEngineRate)) +
             "[a" + std::to_string(p) + "];";
  }
  for (int p = 0; p < kPlayers; ++p) graph += "[a" + std::to_string(p) + "]";
  graph += "amix=inputs=" + std::to_string(kPlayers) + ":normalize=0";
  command += " -filter_complex '" + graph + "' -f f32le - | wc -c";
  if (auto wall = BenchSupport::runOnce({"bash", "-o", "pipefail", "-c", command}))
    std::printf(
        "ffmpeg, the same resample-and-mix on one thread, through a pipe: %.0f s of audio in %.3f s, real-time "
        "factor %.1f\n",
        kSeconds, *wall, kSeconds / *wall);
  else
    std::puts("ffmpeg, the same resample-and-mix: not measured (ffmpeg is missing or failed)");
}

}  // namespace

int main() {
  std::printf("%d stereo players at 44.1/48/96/22.05 kHz into a %.0f Hz mix\n", kPlayers, kEngineRate);
  constexpr int kRounds = 5;
  constexpr uint32_t kBlocks[] = {512, 4096};
  Offline best[2];
  double ceiling = 1e300;
  for (int round = 0; round < kRounds; ++round) {
    for (int b = 0; b < 2; ++b) {
      const Offline run = offline(kBlocks[b]);
      if (round == 0 || run.seconds < best[b].seconds) best[b].seconds = run.seconds;
      best[b].worstBlock = std::max(best[b].worstBlock, run.worstBlock);
    }
    ceiling = std::min(ceiling, conversionsAlone());
  }
  std::printf("rate conversions alone (the ceiling): %.0f s of audio in %.3f s, real-time factor %.1f\n", kSeconds,
              ceiling, kSeconds / ceiling);
  for (int b = 0; b < 2; ++b)
    std::printf(
        "offline, %u-frame blocks: %.0f s of audio in %.3f s, real-time factor %.1f, %.0f %% of the ceiling (goal >= "
        "85 %%), worst block %.3f ms (budget %.3f ms)\n",
        kBlocks[b], kSeconds, best[b].seconds, kSeconds / best[b].seconds, 100 * ceiling / best[b].seconds,
        best[b].worstBlock * 1000, kBlocks[b] / kEngineRate * 1000);
  ffmpegReference();
  live(256);
  return 0;
}
