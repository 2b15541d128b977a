#include "audio/WaveformPeaks.h"

#include "platform/media/VectorOps.h"
#include "state/AudioFileOpener.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace WaveformPeaks {

nlohmann::json Data::toJSONObject() const { return nlohmann::json{{"pos", pos}, {"neg", neg}, {"rms", rms}}; }

Data compute(const std::string& path, int numPeaks) {
  std::unique_ptr<AudioFileReader> file;
  try {
    file = AudioFileOpener::open(path);
  } catch (const AudioFileError&) {
    return Data::empty();
  }
  const int64_t length = file->length();
  const uint32_t channels = file->processingFormat().channelCount;
  if (length <= 0 || numPeaks <= 0 || channels == 0) return Data::empty();

  const int64_t n = numPeaks;
  const int64_t bucket = std::max<int64_t>(length / n, 1);
  std::vector<float> pos(size_t(n), 0.0f), neg(size_t(n), 0.0f);
  std::vector<double> sum(size_t(n), 0.0);
  std::vector<int64_t> count(size_t(n), 0);
  PcmBuffer buffer(file->processingFormat(), 65536);

  int64_t frame = 0;
  while (true) {
    uint32_t got = 0;
    try {
      got = file->read(buffer, 65536);
    } catch (const AudioFileError&) {
      break;
    }
    if (got == 0) break;
    uint32_t offset = 0;
    while (offset < got) {
      const int64_t F = frame + offset;
      const int64_t b = std::min(F / bucket, n - 1);
      const int64_t end = b == n - 1 ? length : (b + 1) * bucket;
      const uint32_t run = end > F ? uint32_t(std::min<int64_t>(end - F, got - offset)) : 1;
      for (uint32_t c = 0; c < channels; ++c) {
        const float* x = buffer.channel(c) + offset;
        float mx, mn, q;
        VectorOps::summary(x, run, mx, mn, q);
        pos[size_t(b)] = std::max(pos[size_t(b)], mx);
        neg[size_t(b)] = std::max(neg[size_t(b)], -mn);
        sum[size_t(b)] += double(run) * double(q);
      }
      count[size_t(b)] += int64_t(run) * channels;
      offset += run;
    }
    frame += got;
  }

  Data data;
  data.rms.resize(size_t(n));
  for (size_t b = 0; b < size_t(n); ++b) {
    data.rms[b] = count[b] > 0 ? float(std::min(std::sqrt(sum[b] / double(count[b])), 1.0)) : 0.0f;
    pos[b] = std::min(pos[b], 1.0f);
    neg[b] = std::min(neg[b], 1.0f);
  }
  data.pos = std::move(pos);
  data.neg = std::move(neg);
  return data;
}

}  // namespace WaveformPeaks
