/*
 * Lays out a region plan as half-open frame ranges of the source, then copies those ranges back to
 * back into a new WAV in blocks of up to 4096 frames. sourceRanges settles the layout from numbers
 * alone, before render creates an output file. While copying, render records one Span per range,
 * and Result::sourceSeconds later walks those spans to turn an output time back into a source
 * time.
 */
#include "render/CompositionRenderer.h"

#include "platform/files/PartialFile.h"
#include "platform/files/Paths.h"
#include "platform/formats/Uuid.h"
#include "render/AudioSegmentExporter.h"
#include "state/AudioFileOpener.h"
#include "state/ExportProgress.h"

#include <algorithm>
#include <cmath>

namespace CompositionRenderer {

namespace {

// Frames of a time; none for a time that is not a finite number.
std::optional<int64_t> frameOf(double seconds, double rate) {
  const double x = seconds * rate;
  if (!std::isfinite(x)) return std::nullopt;
  // Clamped before the cast because converting a double outside the int64_t range is undefined;
  // 4.6e18 is about half that range's limit. The cast drops the fraction toward zero.
  return int64_t(std::clamp(x, -4.6e18, 4.6e18));
}

}  // namespace

// At 48000 Hz with a region from 1 s to 2 s and two cycles, the spans start at output frames 0,
// 48000 and 96000. Output time 2.5 s is frame 120000, which is 24000 into the third span, whose
// source starts at 48000, so the answer is 72000 / 48000 = 1.5 s.
double Result::sourceSeconds(double outputSeconds) const {
  auto o = frameOf(outputSeconds, sampleRate);
  if (!o || !(sampleRate > 0)) return outputSeconds;
  for (const Span& s : spans) {
    if (s.outputStart <= *o && *o - s.outputStart < s.frames)
      return double(*o - s.outputStart + s.sourceStart) / sampleRate;
  }
  return outputSeconds;
}

AudioWriterSettings outputSettings(double sampleRate, uint32_t channels) {
  return AudioWriterSettings{AudioFileType::wav, sampleRate, channels, SampleEncoding::float32, std::nullopt};
}

std::vector<std::pair<int64_t, int64_t>> sourceRanges(const Plan& plan, double rate, int64_t length) {
  std::vector<std::pair<int64_t, int64_t>> whole{{0, length}};
  if (!plan.region || !(plan.region->first < plan.region->second) || plan.cycles < 1) return whole;
  auto s0 = frameOf(plan.region->first, rate);
  auto e0 = frameOf(plan.region->second, rate);
  if (!s0 || !e0) return whole;
  const int64_t s = std::max<int64_t>(0, *s0);
  const int64_t e = std::min<int64_t>(length, *e0);
  // A region whose ends truncate to the same frame, or that lies wholly outside the file, falls
  // back to the whole file.
  if (s >= e) return whole;
  std::vector<std::pair<int64_t, int64_t>> ranges;
  // Tests the unclamped start, so a region beginning at or before frame 0 adds no empty lead-in
  // range.
  if (*s0 >= 1 && !plan.sliceOnly) ranges.push_back({0, s});
  for (int64_t i = 0; i < plan.cycles; ++i) ranges.push_back({s, e});
  if (*e0 < length && !plan.sliceOnly && !plan.omitTail) ranges.push_back({e, length});
  return ranges;
}

Result render(const std::string& source, const Plan& plan) {
  auto file = AudioFileOpener::open(source);
  const AudioFormat format = file->processingFormat();
  const double r = format.sampleRate;
  const int64_t L = file->length();
  if (!(r > 0) || L <= 0) throw RenderFailure("Source has no readable audio");
  // Each cycle is one list entry and one pass over the region: an absurd count is refused
  // before anything is written.
  if (plan.cycles > 100000) throw RenderFailure("The composition is too long");
  const auto ranges = sourceRanges(plan, r, L);
  int64_t total = 0;
  for (const auto& [from, to] : ranges) {
    if (total > (int64_t(1) << 40) - (to - from)) throw RenderFailure("The composition is too long");
    total += to - from;
  }

  const std::string output =
      Paths::join(AudioSegmentExporter::exportFolder(),
                  Paths::boundedStem(source) + "-composition-" + Uuid::make().substr(0, 8) + ".wav");
  PartialFile partial(output);
  auto writer = AudioFileWriter::create(output, outputSettings(r, format.channelCount));
  PcmBuffer buffer(format, 4096);
  Result result;
  result.url = output;
  result.sampleRate = r;
  const double denominator = double(std::max<int64_t>(total, 1));
  for (const auto& [from, to] : ranges) {
    result.spans.push_back(Span{result.totalFrames, to - from, from});
    for (int64_t at = from; at < to;) {
      file->setFramePosition(at);
      uint32_t got = file->read(buffer, uint32_t(std::min<int64_t>(to - at, 4096)));
      // A shorter composition would pass for the whole one and shift every later span.
      if (got == 0) throw RenderFailure("The source could not be read to the end of the composition");
      writer->write(buffer);
      at += got;
      result.totalFrames += got;
      ExportProgress::sub(double(result.totalFrames) / denominator);
      ExportProgress::checkCancelled();
    }
  }
  writer->close();
  // Reached only after every range is copied and the writer has closed; an earlier throw leaves
  // the output unkept.
  partial.keep();
  return result;
}

}  // namespace CompositionRenderer
