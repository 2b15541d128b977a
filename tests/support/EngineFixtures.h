#pragma once
// Drives an AudioGraph synchronously in manual rendering mode, and measures what comes out.
#include "platform/graph/AudioGraph.h"

#include <cmath>
#include <memory>
#include <vector>

namespace EngineFixtures {

using Channels = std::vector<std::vector<float>>;

inline std::unique_ptr<AudioGraph> offlineGraph(double rate = 48000, uint32_t channels = 2, uint32_t block = 512) {
  AudioGraph::Options options;
  options.useDevices = false;
  auto graph = std::make_unique<AudioGraph>(options);
  graph->enableManualRenderingMode(AudioFormat::standard(rate, channels), block);
  return graph;
}

// Renders frames in blocks of `block`; every block must succeed.
inline Channels render(AudioGraph& graph, uint32_t frames, uint32_t block = 512) {
  AudioFormat format = graph.manualRenderingFormat();
  PcmBuffer buffer(format, block);
  Channels out(format.channelCount);
  for (uint32_t done = 0; done < frames;) {
    uint32_t n = std::min(block, frames - done);
    if (graph.renderOffline(n, buffer) != RenderStatus::success) return {};
    for (uint32_t c = 0; c < format.channelCount; ++c)
      out[c].insert(out[c].end(), buffer.channel(c), buffer.channel(c) + n);
    done += n;
  }
  return out;
}

inline std::shared_ptr<PcmBuffer> sine(double rate, uint32_t channels, uint32_t frames, double hz, float amplitude) {
  auto buffer = std::make_shared<PcmBuffer>(AudioFormat::standard(rate, channels), frames);
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t i = 0; i < frames; ++i) buffer->channel(c)[i] = amplitude * float(std::sin(2 * M_PI * hz * i / rate));
  buffer->setFrameLength(frames);
  return buffer;
}

inline std::shared_ptr<PcmBuffer> constant(double rate, uint32_t channels, uint32_t frames, float value) {
  auto buffer = std::make_shared<PcmBuffer>(AudioFormat::standard(rate, channels), frames);
  for (uint32_t c = 0; c < channels; ++c)
    for (uint32_t i = 0; i < frames; ++i) buffer->channel(c)[i] = value;
  buffer->setFrameLength(frames);
  return buffer;
}

inline double rms(const std::vector<float>& x, size_t from, size_t to) {
  double s = 0;
  to = std::min(to, x.size());
  for (size_t i = from; i < to; ++i) s += double(x[i]) * x[i];
  return to > from ? std::sqrt(s / double(to - from)) : 0;
}

// Frequency from the count of rising zero crossings.
inline double frequency(const std::vector<float>& x, size_t from, size_t to, double rate) {
  size_t first = 0, last = 0, count = 0;
  to = std::min(to, x.size());
  for (size_t i = from + 1; i < to; ++i)
    if (x[i - 1] < 0 && x[i] >= 0) {
      if (count == 0) first = i;
      last = i;
      ++count;
    }
  return count > 1 ? (count - 1) * rate / double(last - first) : 0;
}

// Index range where |x| exceeds the threshold: {first, one past last}; {0,0} when none.
inline std::pair<size_t, size_t> audibleRange(const std::vector<float>& x, float threshold = 0.01f) {
  size_t first = x.size(), last = 0;
  for (size_t i = 0; i < x.size(); ++i)
    if (std::fabs(x[i]) > threshold) {
      first = std::min(first, i);
      last = i + 1;
    }
  return first < last ? std::make_pair(first, last) : std::make_pair(size_t(0), size_t(0));
}

// Frames {first, one past last} of the 64-frame windows whose RMS is at least `level`:
// where a tone is at full strength, ignoring fades and tails of processing.
inline std::pair<size_t, size_t> loudRange(const std::vector<float>& x, double level) {
  const size_t w = 64;
  size_t first = x.size(), last = 0;
  for (size_t i = 0; i + w <= x.size(); i += w)
    if (rms(x, i, i + w) >= level) {
      first = std::min(first, i);
      last = i + w;
    }
  return first < last ? std::make_pair(first, last) : std::make_pair(size_t(0), size_t(0));
}

}  // namespace EngineFixtures
