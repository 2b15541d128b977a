/*
 * Reads an exported file back and throws a Failure when it is unreadable, empty, short,
 * non-finite, the wrong length, silent against its source, or jumpy at its loop seams. scan
 * gathers everything about one file in a single pass: peak, finiteness, frames actually read and a
 * seam ratio. verify applies the checks in order, calling sourcePeak or scanning further files
 * only when an earlier measurement makes them necessary. Its seam check compares the export's
 * ratio with that of the unprocessed cycle, so a sound that is rough by nature is not blamed on
 * processing.
 */
#include "render/ExportVerifier.h"

#include "platform/files/Paths.h"
#include "state/AudioFileOpener.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace ExportVerifier {

namespace {

constexpr uint32_t kBlock = 65536;

// One channel's running history. It outlives each block, so differences that straddle a block edge
// are still computed from true neighbours.
struct ChannelState {
  float previous = 0, beforePrevious = 0;
  float first[2] = {0, 0};
  bool haveFirst[2] = {false, false};
  float seamMax = 0;
  std::vector<float> detail;
};

std::string formatted(const char* pattern, double a, double b) {
  char text[256];
  std::snprintf(text, sizeof text, pattern, a, b);
  return text;
}

}  // namespace

std::optional<Scan> scan(const std::string& path, int64_t cycles, bool seams) {
  auto file = AudioFileOpener::openIfReadable(path);
  if (!file) return std::nullopt;
  Scan result;
  const int64_t L = file->length();
  const uint32_t C = file->processingFormat().channelCount;
  result.frames = std::max<int64_t>(L, 0);
  // A second difference needs three frames, so shorter files are not read at all; their full
  // length is reported as read.
  if (L <= 2 || C == 0) {
    result.framesRead = result.frames;
    return result;
  }
  const int64_t P = (seams && cycles > 0) ? L / cycles : 0;
  // Keeps roughly one to two million detail values per channel at most: 48,000,000 frames give a
  // stride of 48 and about a million values.
  const int64_t S = L < 1000000 ? 1 : L / 1000000;
  std::vector<ChannelState> channels(C);
  PcmBuffer buffer(file->processingFormat(), kBlock);
  int64_t read = 0;
  while (read < L) {
    uint32_t got = 0;
    try {
      got = file->read(buffer, uint32_t(std::min<int64_t>(L - read, kBlock)));
    } catch (const AudioFileError&) {
      break;
    }
    if (got == 0) break;
    for (uint32_t c = 0; c < C; ++c) {
      ChannelState& ch = channels[c];
      const float* x = buffer.channel(c);
      for (uint32_t i = 0; i < got; ++i) {
        const float v = x[i];
        const int64_t k = read + i;
        if (!std::isfinite(v)) {
          result.finite = false;
          continue;
        }
        result.peak = std::max(result.peak, std::fabs(v));
        if (k <= 1) {
          ch.first[k] = v;
          ch.haveFirst[k] = true;
        } else {
          // The second difference is zero on a straight line and large at a jump: 0.1, 0.2, 0.3
          // gives 0, while 0.2, 0.3, 0.9 gives 0.9 - 0.6 + 0.2 = 0.5.
          const float d = std::fabs(v - 2 * ch.previous + ch.beforePrevious);
          if (k % S == 0) ch.detail.push_back(d);
          // Just these two positions use samples from both sides of a cycle boundary: the first
          // frame of a cycle looks back at two old frames, the second at one.
          if (P > 0 && k >= P && (k % P == 0 || k % P == 1)) ch.seamMax = std::max(ch.seamMax, d);
        }
        ch.beforePrevious = ch.previous;
        ch.previous = v;
      }
    }
    read += got;
  }
  result.framesRead = read;
  if (!seams || P < 3) return result;
  double ratio = 0;
  for (ChannelState& ch : channels) {
    if (ch.haveFirst[0] && ch.haveFirst[1]) {
      const float f0 = ch.first[0], f1 = ch.first[1], last = ch.previous, secondLast = ch.beforePrevious;
      // The wrap from the file's end to its start is a seam too. With one cycle it is the only
      // one, since no frame reaches P in the loop above.
      ch.seamMax = std::max({ch.seamMax, std::fabs(f0 - 2 * last + secondLast), std::fabs(last - 2 * f0 + f1)});
    }
    const size_t n = ch.detail.size();
    if (n <= 100) continue;
    // Takes the 99.9th percentile as the sound's own detail, so a few extreme values don't set the
    // scale: 5500 values give index 5494, leaving five ranked after it. nth_element places that
    // value without a full sort.
    const size_t index = std::min(n - 1, size_t(std::floor(double(n) * 0.999)));
    std::nth_element(ch.detail.begin(), ch.detail.begin() + std::ptrdiff_t(index), ch.detail.end());
    const float q = ch.detail[index];
    if (q > 1e-9f) ratio = std::max(ratio, double(ch.seamMax) / double(q));
  }
  result.seamRatio = ratio;
  return result;
}

float sourcePeak(const std::string& path, double start, double end) {
  std::unique_ptr<AudioFileReader> file;
  try {
    file = AudioFileOpener::open(path);
  } catch (const AudioFileError&) {
    // Zero keeps the caller's silence check from firing when the source cannot be opened.
    return 0;
  }
  const double r = file->processingFormat().sampleRate;
  if (!std::isfinite(start * r) || !std::isfinite(end * r)) return 0;
  const int64_t first = std::max<int64_t>(0, int64_t(std::clamp(start * r, -4.6e18, 4.6e18)));
  const int64_t last = std::min<int64_t>(file->length(), int64_t(std::clamp(end * r, -4.6e18, 4.6e18)));
  if (first >= last) return 0;
  PcmBuffer buffer(file->processingFormat(), kBlock);
  file->setFramePosition(first);
  float peak = 0;
  for (int64_t at = first; at < last;) {
    uint32_t got = 0;
    try {
      got = file->read(buffer, uint32_t(std::min<int64_t>(last - at, kBlock)));
    } catch (const AudioFileError&) {
      break;
    }
    if (got == 0) break;
    for (uint32_t c = 0; c < buffer.channelCount(); ++c)
      for (uint32_t i = 0; i < got; ++i) peak = std::max(peak, std::fabs(buffer.channel(c)[i]));
    at += got;
  }
  return peak;
}

void verify(const Request& q, const std::optional<std::string>& environmentFlag) {
  if (environmentFlag && *environmentFlag == "1") throw Failure("test failure (TAMBRELIX_TEST_VERIFY_FAIL)");
  auto out = scan(q.output, q.cycles, q.rawCycle.has_value() && !q.seamSubject.has_value());
  if (!out) throw Failure("the exported file could not be read back");
  if (out->frames < 1) throw Failure("the export came out empty");
  // A file that ends before its header says is damaged, whatever its header claims.
  if (out->framesRead < out->frames)
    throw Failure(formatted("the export could not be read back whole (%.0f of %.0f frames)", double(out->framesRead),
                            double(out->frames)));
  if (!out->finite) throw Failure("the export contains invalid samples");
  if (q.expectedFrames && std::llabs(out->frames - *q.expectedFrames) > 2) {
    char text[160];
    std::snprintf(text, sizeof text, "the export length is wrong (%lld frames, expected %lld)", (long long)out->frames,
                  (long long)*q.expectedFrames);
    throw Failure(text);
  }
  // The source is read only when the export is nearly silent, and a quiet source makes a quiet
  // export acceptable.
  if (out->peak < 0.00001f && sourcePeak(q.sourceURL, q.start, q.end) > 0.0003f)
    throw Failure("the export came out silent");
  if (!q.rawCycle) return;
  double R = out->seamRatio;
  if (q.seamSubject) {
    auto subject = scan(*q.seamSubject, q.cycles, true);
    if (!subject) throw Failure("the exported file could not be read back");
    R = subject->seamRatio;
  }
  if (!(R > 6)) return;
  auto raw = scan(*q.rawCycle, 1, true);
  // Without a readable raw cycle there is nothing to compare against, so the export passes.
  if (!raw) return;
  const double rho = raw->seamRatio;
  // With R = 8, a raw ratio of 2.5 fails because 8 exceeds 7.5, while a raw ratio of 3 passes
  // because 8 is below 9. R is already above 6 here, so any raw ratio below 1 fails.
  if ((rho >= 1 && R > 3 * rho) || (rho < 1 && R > 3))
    throw Failure(
        formatted("the loop seam jumps (%.0f\u00d7 the sound's own detail, %.1f\u00d7 before processing)", R, rho));
}

void verify(const Request& request) {
  const char* flag = std::getenv("TAMBRELIX_TEST_VERIFY_FAIL");
  verify(request, flag ? std::optional<std::string>(flag) : std::nullopt);
}

}  // namespace ExportVerifier
