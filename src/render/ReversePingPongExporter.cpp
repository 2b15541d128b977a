#include "render/ReversePingPongExporter.h"

#include "audio/LoopCrossfade.h"
#include "platform/files/PartialFile.h"
#include "platform/files/Paths.h"
#include "render/AudioSegmentExporter.h"
#include "state/AudioFileOpener.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ReversePingPongExporter {

namespace {

int64_t frameOf(double seconds, double rate) {
  if (std::isnan(seconds * rate)) throw RenderFailure("Selection range is empty after clamping");
  return int64_t(std::clamp(seconds * rate, -4.6e18, 4.6e18));
}

std::string outputName(const std::string& path, double start, double end, bool seamed) {
  return Paths::boundedStem(path) + "_pingpong_" + AudioSegmentExporter::timeLabel(start) + "-" +
         AudioSegmentExporter::timeLabel(end) + (seamed ? "_lm" : "_") + AudioSegmentExporter::tag() + ".wav";
}

std::string renderSeamed(AudioFileReader& file, const std::string& path, int64_t start, int64_t end, double seamSeconds,
                         double startSeconds, double endSeconds) {
  const AudioFormat format = file.processingFormat();
  const double rate = format.sampleRate;
  const int64_t length = end - start;
  const int64_t seam = std::min<int64_t>(length / 2, frameOf(seamSeconds, rate));
  const int64_t pre = std::max<int64_t>(0, std::min(start, seam));
  const int64_t post = std::max<int64_t>(0, std::min(file.length() - end, seam));
  const int64_t span = pre + length + post;
  // Buffers count frames in 32 bits.
  if (span >= int64_t(std::numeric_limits<uint32_t>::max()))
    throw RenderFailure("Could not read region for Reverse Loop seam");
  if (2 * length >= int64_t(std::numeric_limits<uint32_t>::max()))
    throw RenderFailure("Could not allocate Reverse Loop buffer");
  PcmBuffer region(format, uint32_t(span));
  if (!LoopCrossfade::readExact(file, start - pre, region, uint32_t(span)))
    throw RenderFailure("Could not read region for Reverse Loop seam");
  PcmBuffer out(format, uint32_t(2 * length));
  for (uint32_t c = 0; c < format.channelCount; ++c) {
    const float* r = region.channel(c);
    float* o = out.channel(c);
    auto selection = [&](int64_t k) { return r[pre + k]; };
    for (int64_t k = 0; k < length; ++k) o[k] = selection(k);
    for (int64_t k = 0; k < length; ++k) o[length + k] = selection(length - 1 - k);
    if (pre >= 1) {
      std::vector<float> outgoing(size_t(pre), 0.0f), incoming(size_t(pre), 0.0f);
      for (int64_t i = 0; i < pre; ++i) {
        outgoing[size_t(i)] = r[pre - 1 - i];
        incoming[size_t(i)] = selection(i);
      }
      auto blended = LoopCrossfade::blend(outgoing, incoming, LoopCrossfade::BlendMode::equalPower);
      for (size_t i = 0; i < blended.size() && int64_t(i) < pre; ++i) o[i] = blended[i];
    }
    if (post >= 1) {
      std::vector<float> outgoing(size_t(post), 0.0f), incoming(size_t(post), 0.0f);
      for (int64_t i = 0; i < post; ++i) {
        outgoing[size_t(i)] = r[pre + length + i];
        incoming[size_t(i)] = selection(length - 1 - i);
      }
      auto blended = LoopCrossfade::blend(outgoing, incoming, LoopCrossfade::BlendMode::equalPower);
      for (size_t i = 0; i < blended.size() && int64_t(i) < post; ++i) o[length + int64_t(i)] = blended[i];
    }
  }
  out.setFrameLength(uint32_t(2 * length));
  const std::string output =
      Paths::join(AudioSegmentExporter::exportFolder(), outputName(path, startSeconds, endSeconds, true));
  PartialFile partial(output);
  auto writer = AudioSegmentExporter::createWriter(output, format);
  writer->write(out);
  writer->close();
  return partial.keep();
}

}  // namespace

int64_t refineTurnaround(AudioFileReader& file, int64_t near, double windowSeconds) {
  const int64_t w = frameOf(windowSeconds, file.processingFormat().sampleRate);
  const int64_t low = std::max<int64_t>(0, near - w);
  const int64_t high = std::min<int64_t>(near + w, file.length() - 2);
  const int64_t span = high - low;
  if (span < 9) return near;
  auto x = LoopCrossfade::readMono(file, low, span + 2);
  if (!x) return near;
  int64_t best = -1;
  double bestScore = 0;
  for (int64_t i = 2; i <= span - 1; ++i) {
    double score = std::fabs(((*x)[size_t(i + 2)] - (*x)[size_t(i - 2)]) * 0.25) +
                   (double(std::llabs(low + i - near)) / double(std::max<int64_t>(w, 1))) * 0.002;
    if (best < 0 || score < bestScore) {
      best = i;
      bestScore = score;
    }
  }
  return best < 0 ? near : low + best;
}

std::string renderPingPong(const std::string& path, double startSeconds, double endSeconds, double seamSeconds) {
  auto file = AudioFileOpener::open(path);
  const AudioFormat format = file->processingFormat();
  const double rate = format.sampleRate;
  if (!(rate > 0)) throw RenderFailure("Source has no sample rate");
  int64_t start = std::max<int64_t>(0, frameOf(startSeconds, rate));
  int64_t end = std::min<int64_t>(file->length(), frameOf(endSeconds, rate));
  if (seamSeconds > 0 && end - start > 16) {
    return renderSeamed(*file, path, start, end, seamSeconds, startSeconds, endSeconds);
  }
  start = refineTurnaround(*file, start, 0.015);
  end = refineTurnaround(*file, end, 0.015);
  if (end - start < 1) throw RenderFailure("Selection range is empty after clamping");
  const int64_t n = end - start;
  const std::string output =
      Paths::join(AudioSegmentExporter::exportFolder(), outputName(path, startSeconds, endSeconds, false));
  PartialFile partial(output);
  auto writer = AudioSegmentExporter::createWriter(output, format);
  PcmBuffer buffer(format, 4096);
  file->setFramePosition(start);
  for (int64_t remaining = n; remaining > 0;) {
    uint32_t got = file->read(buffer, uint32_t(std::min<int64_t>(remaining, 4096)));
    if (got == 0) throw RenderFailure("Ping-pong render came out short");
    writer->write(buffer);
    remaining -= got;
  }
  int64_t lastOffset = ((n - 1) / 4096) * 4096;
  for (int64_t offset = lastOffset; offset >= 0; offset -= 4096) {
    uint32_t want = uint32_t(std::min<int64_t>(n - offset, 4096));
    file->setFramePosition(start + offset);
    uint32_t got = file->read(buffer, want);
    // A left-out block would make the loop shorter than 2n frames and move its turnaround.
    if (got != want) throw RenderFailure("Ping-pong render came out short");
    for (uint32_t c = 0; c < format.channelCount; ++c) std::reverse(buffer.channel(c), buffer.channel(c) + got);
    writer->write(buffer);
  }
  writer->close();
  return partial.keep();
}

}  // namespace ReversePingPongExporter
