/*
 * Reduces audio to a fixed list of numbers, compares two such lists and packs them into bytes.
 * fingerprint() reads the start of a file and hands the samples to fingerprintOfSamples(), which
 * combines spectral measures per frame with level and zero-crossing measures over all samples. The
 * values have no labels: distance() weighs them by position, so the order in which they are
 * pushed, the weights and stored fingerprints must all agree.
 */
#include "analysis/SoundSimilarity.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "analysis/AnalysisFile.h"
#include "analysis/PowerSpectrum.h"

namespace SoundSimilarity {

namespace {

constexpr int kFft = 2048;
constexpr int kBins = kFft / 2;

// Frame starts: at most 128 frames spread evenly over the analysed audio.
std::vector<size_t> frameStarts(size_t count) {
  // Needs count >= kFft, or the unsigned difference wraps; fingerprintOfSamples() checks this
  // first.
  const size_t span = count - kFft;
  if (count / 1024 > 128) {
    // Dividing by 127 puts the last of 128 frames near the end. With 1440000 samples the hop is
    // 11322, so the last frame starts at 1437894 and ends at 1439942, inside the audio.
    const size_t hop = span / 127;
    std::vector<size_t> starts(128);
    for (size_t j = 0; j < 128; ++j) starts[j] = j * hop;
    return starts;
  }
  // Below 3072 samples the formula gives one frame, and the hop would divide by zero.
  if (count < 3072) return {0};
  const size_t frames = span / 1024 + 1;
  const size_t hop = span / (frames - 1);
  std::vector<size_t> starts(frames);
  for (size_t j = 0; j < frames; ++j) starts[j] = j * hop;
  return starts;
}

double meanOf(const std::vector<double>& values) {
  if (values.empty()) return 0;
  double sum = 0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

double spreadOf(const std::vector<double>& values) {
  if (values.empty()) return 0;
  const double mean = meanOf(values);
  double sum = 0;
  for (double v : values) sum += (v - mean) * (v - mean);
  return std::sqrt(sum / static_cast<double>(values.size()));
}

}  // namespace

std::array<int, 25> melEdges(double sampleRate) {
  const double hi = std::min(sampleRate * 0.5 * 0.95, 16000.0);
  const auto mel = [](double f) { return 2595.0 * std::log10(1.0 + f / 700.0); };
  const double melLo = 62.62689886488676;
  const double melHi = mel(hi);
  std::array<int, 25> edges{};
  for (int i = 0; i <= 24; ++i) {
    const double m = melLo + (melHi - melLo) * i / 24.0;
    const double f = 700.0 * (std::pow(10.0, m / 2595.0) - 1.0);
    // At 48000 Hz the 40 Hz edge is 1.71, rounded to bin 2, and the 16 kHz edge is bin 683. The
    // floor of 1 keeps out bin 0, where DC and Nyquist are packed together.
    edges[static_cast<size_t>(i)] = std::max(1, static_cast<int>(std::round(f / sampleRate * kFft)));
  }
  return edges;
}

std::optional<Fingerprint> fingerprintOfSamples(std::span<const float> mono, double r, double fileSeconds) {
  const size_t count = mono.size();
  if (count < static_cast<size_t>(kFft) || !(r > 0)) return std::nullopt;
  PowerSpectrum spectrum(kFft);
  if (!spectrum.valid()) return std::nullopt;
  const std::array<int, 25> edges = melEdges(r);

  std::vector<float> windowed(kFft), power(kBins);
  std::array<double, 24> bandSums{};
  std::vector<double> centroids, flatness;
  int valid = 0;
  for (size_t start : frameStarts(count)) {
    spectrum.applyWindow(mono.data() + start, windowed.data());
    float energy = 0;
    for (float v : windowed) energy += v * v;
    // Near-silent frames count in neither the band averages nor the centroid and flatness lists.
    if (!(energy > 1e-9f)) continue;
    spectrum.powerOfWindowed(windowed.data(), power.data());
    ++valid;
    double numerator = 0, denominator = 0, logSum = 0;
    for (int k = 1; k < kBins; ++k) {
      // The small offset keeps the logarithm finite for an empty bin.
      const double p = static_cast<double>(power[static_cast<size_t>(k)]) + 1e-12;
      numerator += r * p * k / kFft;
      denominator += p;
      logSum += std::log(p);
    }
    const double centroid = numerator / denominator;
    // Centroids below 20 Hz are held at log2(20), about 4.32.
    centroids.push_back(centroid >= 20.0 ? std::log2(centroid) : 4.321928094887363);
    // Geometric mean over arithmetic mean: 1 when all bins are equal, close to 0 when a few bins
    // hold most of the power.
    flatness.push_back(std::exp(logSum / (kBins - 1)) / (denominator / (kBins - 1)));
    for (size_t band = 0; band < 24; ++band) {
      const int lo = edges[band];
      // Low bands can round to the same edge twice; each still reads at least one bin, so edges 3
      // and 3 read bin 3.
      const int hi = std::max(edges[band + 1], lo + 1);
      for (int k = lo; k < hi && k < kBins; ++k) bandSums[band] += power[static_cast<size_t>(k)];
    }
  }
  if (valid == 0) return std::nullopt;

  std::array<double, 24> levels{};
  double levelMean = 0;
  for (size_t band = 0; band < 24; ++band) {
    levels[band] = 10.0 * std::log10(bandSums[band] / valid + 1e-12);
    levelMean += levels[band];
  }
  levelMean /= 24.0;

  // Blocks of 10 ms, 480 samples at 48000 Hz. The minimum of 1 keeps the loop below moving at very
  // low rates.
  const auto block = static_cast<size_t>(std::max(1.0, std::trunc(r * 0.01)));
  std::vector<double> envelope;
  for (size_t start = 0; start + block <= count; start += block) {
    double sum = 0;
    for (size_t i = start; i < start + block; ++i) sum += static_cast<double>(mono[i]) * mono[i];
    envelope.push_back(20.0 * std::log10(std::sqrt(sum / static_cast<double>(block)) + 1e-6));
  }
  size_t crossings = 0;
  for (size_t i = 1; i < count; ++i) {
    if ((mono[i - 1] < 0) != (mono[i] < 0)) ++crossings;
  }
  std::vector<double> loud;
  for (double e : envelope) {
    if (e > -60.0) loud.push_back(e);
  }
  int onsets = 0;
  // Far enough back that the first rise passes the spacing test.
  long long last = -100;
  for (size_t k = 0; k + 5 < envelope.size(); ++k) {
    const double later = envelope[k + 5];
    // An onset is a rise of more than 6 dB over five blocks that ends above -50 dB, at least ten
    // blocks (about 100 ms) after the last one. The spacing stops one slow attack from counting
    // several times.
    if (later > -50.0 && later - envelope[k] > 6.0 && static_cast<long long>(k + 5) - last >= 10) {
      ++onsets;
      last = static_cast<long long>(k + 5);
    }
  }

  const double seconds = static_cast<double>(count) / r;
  Fingerprint values;
  values.reserve(valueCount);
  // Taking off the mean level leaves the spectrum's shape, so a plain change of gain hardly alters
  // these values.
  for (size_t band = 0; band < 24; ++band) values.push_back(static_cast<float>(levels[band] - levelMean));
  values.push_back(static_cast<float>(meanOf(centroids)));
  values.push_back(static_cast<float>(spreadOf(centroids)));
  values.push_back(static_cast<float>(meanOf(flatness)));
  // Three onsets in one second give log2(4) = 2; none give 0.
  values.push_back(static_cast<float>(std::log2(onsets / seconds + 1.0)));
  values.push_back(static_cast<float>(spreadOf(loud)));
  values.push_back(static_cast<float>(static_cast<double>(crossings) / seconds / 1000.0));
  values.push_back(static_cast<float>(std::log2(std::max(fileSeconds, 0.05))));
  // A constant that distance() does not read; it fills the list to 32 values.
  values.push_back(1.0f);
  if (values.size() != valueCount) return std::nullopt;
  return values;
}

std::optional<Fingerprint> fingerprint(const std::string& path) {
  auto file = AnalysisFile::open(path);
  if (!file) return std::nullopt;
  const double r = file->sampleRate();
  const int64_t length = file->length();
  if (!(r > 0) || length <= 0) return std::nullopt;
  const int64_t wanted = std::min(length, static_cast<int64_t>(std::trunc(r * 30.0)));
  if (wanted < kFft) return std::nullopt;
  auto mono = file->readMono(0, wanted);
  if (!mono || mono->size() < static_cast<size_t>(kFft)) return std::nullopt;
  // The duration comes from the full length, so files that share their first 30 seconds can still
  // differ here.
  return fingerprintOfSamples(*mono, r, static_cast<double>(length) / r);
}

float distance(std::span<const float> a, std::span<const float> b) {
  if (a.size() != valueCount || b.size() != valueCount) return std::numeric_limits<float>::infinity();
  float d[valueCount];
  for (size_t i = 0; i < valueCount; ++i) d[i] = a[i] - b[i];
  float squares = 0;
  for (size_t i = 0; i < 24; ++i) squares += d[i] * d[i];
  // Each term is a difference divided by a typical scale and multiplied by a weight. If all 24
  // bands differ by 6 dB, the root mean square is 6 and this term is 1.6.
  float result = 1.6f * std::sqrt(squares / 24.0f) / 6.0f;
  result += 2.0f * std::fabs(d[24]);
  result += 0.5f * (2.0f * std::fabs(d[25]));
  result += std::fabs(d[26]) / 0.15f;
  result += 0.8f * (std::fabs(d[27]) / 0.7f);
  result += 0.6f * (std::fabs(d[28]) / 6.0f);
  result += 0.3f * (0.5f * std::fabs(d[29]));
  result += 0.5f * (std::fabs(d[30]) / 1.5f);
  return result;
}

std::vector<uint8_t> encode(std::span<const float> values) {
  std::vector<uint8_t> bytes;
  bytes.reserve(values.size() * 4);
  for (float v : values) {
    const auto bits = std::bit_cast<uint32_t>(v);
    // Shifting writes the low byte first whatever the machine's byte order: 1.0f, 0x3F800000,
    // becomes 00 00 80 3F.
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(bits >> shift));
  }
  return bytes;
}

std::optional<Fingerprint> decode(std::span<const uint8_t> bytes) {
  if (bytes.size() != encodedBytes) return std::nullopt;
  Fingerprint values(valueCount);
  for (size_t i = 0; i < valueCount; ++i) {
    uint32_t bits = 0;
    for (int b = 3; b >= 0; --b) bits = (bits << 8) | bytes[i * 4 + static_cast<size_t>(b)];
    values[i] = std::bit_cast<float>(bits);
  }
  return values;
}

}  // namespace SoundSimilarity
