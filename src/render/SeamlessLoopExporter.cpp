#include "render/SeamlessLoopExporter.h"

#include "audio/LoopCrossfade.h"
#include "fx/SeamFX.h"
#include "platform/files/PartialFile.h"
#include "platform/files/Paths.h"
#include "render/AudioSegmentExporter.h"
#include "render/SeamEffectStage.h"
#include "state/AudioFileOpener.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace SeamlessLoopExporter {

std::atomic<bool> applySeamFX{true};
std::optional<std::vector<FXOfflineRenderer::Slot>> overrideSeamSlots;

namespace {

constexpr float pi32 = 3.1415925f;
// Seam buffers count frames in 32 bits.
constexpr int64_t kMaxSeam = int64_t(std::numeric_limits<uint32_t>::max());

int64_t frameOf(double seconds, double rate) {
  if (std::isnan(seconds * rate)) throw RenderFailure("Selection range is empty after clamping");
  return int64_t(std::clamp(seconds * rate, -4.6e18, 4.6e18));
}

// The loop's file, removed again unless finished.
struct Output {
  std::unique_ptr<PartialFile> partial;
  std::unique_ptr<AudioFileWriter> writer;

  std::string finish() {
    writer->close();
    return partial->keep();
  }
};

Output createOutput(const std::string& source, const AudioFormat& format) {
  Output out;
  const std::string path =
      Paths::join(AudioSegmentExporter::exportFolder(),
                  Paths::boundedStem(source) + "_seamlessloop_" + AudioSegmentExporter::tag() + ".wav");
  out.partial = std::make_unique<PartialFile>(path);
  out.writer = AudioSegmentExporter::createWriter(path, format);
  return out;
}

void copyFrames(AudioFileReader& file, AudioFileWriter& writer, int64_t from, int64_t to) {
  if (to <= from) return;
  PcmBuffer buffer(file.processingFormat(), 65536);
  AudioSegmentExporter::copyRange(file, writer, buffer, from, to - from);
}

bool readInto(AudioFileReader& file, int64_t start, int64_t frames, PcmBuffer& buffer) {
  if (frames <= 0 || frames >= int64_t(std::numeric_limits<uint32_t>::max())) return false;
  return LoopCrossfade::readExact(file, start, buffer, uint32_t(frames));
}

std::vector<float> channelOf(const PcmBuffer& buffer, uint32_t c, int64_t count, bool reversed = false) {
  std::vector<float> out(static_cast<size_t>(count), 0.0f);
  for (int64_t i = 0; i < count; ++i) out[size_t(i)] = buffer.channel(c)[reversed ? count - 1 - i : i];
  return out;
}

std::string plainCrossfade(AudioFileReader& file, const std::string& path, double startSeconds, int64_t s, int64_t e,
                           int64_t f, double rawStart) {
  const AudioFormat format = file.processingFormat();
  const double rate = format.sampleRate;
  const int64_t L = e - s;
  const int64_t F = std::min(L, f);
  if (F < 9) return AudioSegmentExporter::exportSegment(path, startSeconds, double(e) / rate);
  if (F >= int64_t(std::numeric_limits<uint32_t>::max())) throw RenderFailure("Could not allocate seam buffers");
  Output out = createOutput(path, format);
  copyFrames(file, *out.writer, s, e - F);
  PcmBuffer tail(format, uint32_t(F)), lead(format, uint32_t(F)), seam(format, uint32_t(F));
  if (!readInto(file, e - F, F, tail)) throw RenderFailure("Seam tail read incomplete");
  const bool preRoll = double(F) <= rawStart;
  if (!readInto(file, preRoll ? s - F : s, F, lead)) throw RenderFailure("Seam lead read incomplete");
  const int64_t m = std::min<int64_t>(tail.frameLength(), lead.frameLength());
  if (m < 9) throw RenderFailure("Seam too short after reading");
  for (uint32_t c = 0; c < format.channelCount; ++c) {
    auto outgoing = channelOf(tail, c, m);
    auto incoming = channelOf(lead, c, m, !preRoll);
    auto blended = LoopCrossfade::blend(outgoing, incoming, LoopCrossfade::BlendMode::adaptive);
    auto corrected = LoopCrossfade::envelopeCorrected(blended, outgoing, incoming, rate);
    for (int64_t i = 0; i < m; ++i)
      seam.channel(c)[i] = i < int64_t(corrected.size()) ? corrected[size_t(i)] : incoming[size_t(i)];
  }
  seam.setFrameLength(uint32_t(m));
  out.writer->write(seam);
  return out.finish();
}

std::string seamFromAfterLoop(AudioFileReader& file, const std::string& path, int64_t s, int64_t e, int64_t a) {
  const AudioFormat format = file.processingFormat();
  const int64_t L = e - s;
  if (a <= 8 || a >= L) throw RenderFailure("After-seam range degenerate");
  Output out = createOutput(path, format);
  if (a >= kMaxSeam) throw RenderFailure("After-seam read failed");
  PcmBuffer after(format, uint32_t(a)), head(format, uint32_t(a)), seam(format, uint32_t(a));
  if (!readInto(file, e, a, after) || !readInto(file, s, a, head)) throw RenderFailure("After-seam read failed");
  const int64_t m = std::min<int64_t>(after.frameLength(), head.frameLength());
  if (m < 9) throw RenderFailure("After-seam too short");
  for (uint32_t c = 0; c < format.channelCount; ++c) {
    auto outgoing = channelOf(after, c, m);
    auto incoming = channelOf(head, c, m);
    auto blended = LoopCrossfade::blend(outgoing, incoming, LoopCrossfade::BlendMode::adaptive);
    auto corrected = LoopCrossfade::envelopeCorrected(blended, outgoing, incoming, format.sampleRate);
    for (int64_t i = 0; i < m; ++i)
      seam.channel(c)[i] = i < int64_t(corrected.size()) ? corrected[size_t(i)] : incoming[size_t(i)];
  }
  seam.setFrameLength(uint32_t(m));
  out.writer->write(seam);
  copyFrames(file, *out.writer, s + m, e);
  return out.finish();
}

std::string tailWrap(AudioFileReader& file, const std::string& path, int64_t s, int64_t e, int64_t T) {
  const AudioFormat format = file.processingFormat();
  if (T <= 8 || T >= e - s) throw RenderFailure("Tail wrap range degenerate");
  Output out = createOutput(path, format);
  if (T >= kMaxSeam) throw RenderFailure("Tail wrap head read failed");
  PcmBuffer head(format, uint32_t(T)), tail(format, uint32_t(T));
  if (!readInto(file, s, T, head)) throw RenderFailure("Tail wrap head read failed");
  if (!readInto(file, e, T, tail)) throw RenderFailure("Tail wrap tail read failed");
  const int64_t c = std::min<int64_t>(head.frameLength(), tail.frameLength());
  const int64_t h = std::min<int64_t>(c / 4, 256);
  const float d1 = float(c == 1 ? 1 : c - 1);
  const float d2 = float(c < 8 ? 1 : h - 1);
  for (uint32_t ch = 0; ch < format.channelCount; ++ch) {
    float* x = head.channel(ch);
    const float* t = tail.channel(ch);
    for (int64_t j = 0; j < c; ++j) {
      if (j < h) x[j] *= 0.5f - 0.5f * std::cos(pi32 * float(j) / d2);
      x[j] += (0.5f + 0.5f * std::cos(pi32 * float(j) / d1)) * t[j];
    }
  }
  head.setFrameLength(uint32_t(c));
  out.writer->write(head);
  copyFrames(file, *out.writer, s + c, e);
  return out.finish();
}

std::string edgeFade(AudioFileReader& file, const std::string& path, int64_t s, int64_t e, int64_t f) {
  const AudioFormat format = file.processingFormat();
  const int64_t L = e - s;
  int64_t C = std::min<int64_t>(L / 2 - 1, f);
  if (C < 9) C = 8;
  if (2 * C >= L) throw RenderFailure("Edge fade range degenerate");
  Output out = createOutput(path, format);
  if (C >= kMaxSeam) throw RenderFailure("Edge fade head read failed");
  PcmBuffer edge(format, uint32_t(C));
  if (!readInto(file, s, C, edge)) throw RenderFailure("Edge fade head read failed");
  for (uint32_t ch = 0; ch < format.channelCount; ++ch)
    for (int64_t j = 0; j < C; ++j) edge.channel(ch)[j] *= 0.5f - 0.5f * std::cos(pi32 * float(j) / float(C - 1));
  out.writer->write(edge);
  copyFrames(file, *out.writer, s + C, e - C);
  if (!readInto(file, e - C, C, edge)) throw RenderFailure("Edge fade tail read failed");
  for (uint32_t ch = 0; ch < format.channelCount; ++ch)
    for (int64_t j = 0; j < C; ++j) edge.channel(ch)[j] *= 0.5f + 0.5f * std::cos(pi32 * float(j) / float(C - 1));
  out.writer->write(edge);
  return out.finish();
}

}  // namespace

std::string exportSeamlessLoopCore(const std::string& path, double startSeconds, double endSeconds, double fadeSeconds,
                                   bool forceMirror, bool seamFromEnd) {
  auto file = AudioFileOpener::open(path);
  const AudioFormat format = file->processingFormat();
  const double r = format.sampleRate;
  if (!(r > 0) || format.channelCount == 0) throw RenderFailure("Source has no sample rate");
  const int64_t s = std::max<int64_t>(0, frameOf(startSeconds, r));
  const int64_t e = std::min<int64_t>(file->length(), frameOf(endSeconds, r));
  const int64_t L = e - s;
  if (L < 1) throw RenderFailure("Selection range is empty after clamping");
  const int64_t f = frameOf(std::max(fadeSeconds, 0.0), r);
  if (seamFromEnd && !forceMirror) {
    const int64_t a = std::min({file->length() - e, L - 8, f});
    if (a > 8) return seamFromAfterLoop(*file, path, s, e, a);
  } else if (forceMirror) {
    if (f <= 8) return AudioSegmentExporter::exportSegment(path, startSeconds, endSeconds);
    const int64_t after = file->length() - e;
    if (after <= int64_t(0.1 * r)) return edgeFade(*file, path, s, e, f);
    const int64_t w = std::max<int64_t>(int64_t(0.05 * r), std::min({L - 8, after, f}));
    if (LoopCrossfade::tailDecaysAfter(file->path(), e, w)) return tailWrap(*file, path, s, e, w);
    // Dry here: the seam stage of the outer export runs once, on whatever comes back.
    return exportSeamlessLoopCore(path, startSeconds, endSeconds, std::min(fadeSeconds, 0.4), false, false);
  }
  return plainCrossfade(*file, path, startSeconds, s, e, f, startSeconds * r);
}

std::string exportSeamlessLoop(const std::string& path, double startSeconds, double endSeconds, double fadeSeconds,
                               bool forceMirror, bool seamFromEnd) {
  const std::string dry = exportSeamlessLoopCore(path, startSeconds, endSeconds, fadeSeconds, forceMirror, seamFromEnd);
  if (!(fadeSeconds > 0)) return dry;
  if (overrideSeamSlots) {
    if (auto file = AudioFileOpener::openIfReadable(dry)) {
      const auto fadeFrames = int64_t(fadeSeconds * file->processingFormat().sampleRate);
      file.reset();
      try {
        return SeamFX::render(dry, fadeFrames, *overrideSeamSlots, 1.0f);
      } catch (const std::exception&) {
        return dry;
      }
    }
  }
  return SeamEffectStage::current()->process(dry, fadeSeconds, applySeamFX.load());
}

}  // namespace SeamlessLoopExporter
