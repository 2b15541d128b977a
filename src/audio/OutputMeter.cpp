#include "audio/OutputMeter.h"

#include "platform/devices/AudioDevices.h"
#include "platform/queues/GlobalQueue.h"

#include <algorithm>
#include <cmath>

OutputMeter::OutputMeter(std::function<AudioGraph&()> engine)
    : engine_(std::move(engine)), self_(std::make_shared<OutputMeter*>(this)), spectrum_(bandCount, -90.0f) {}

OutputMeter::~OutputMeter() {
  std::lock_guard lock(lock_);
  *self_ = nullptr;
}

void OutputMeter::ensureInstalled() {
  {
    std::lock_guard lock(lock_);
    if (installed_) return;
    installed_ = true;
  }
  AudioGraph& engine = engine_();
  auto mixer = engine.mainMixerNode();
  auto format = engine.outputFormat(mixer);
  {
    std::lock_guard lock(lock_);
    sampleRate_ = format && format->sampleRate > 0 ? format->sampleRate : 44100;
  }
  std::weak_ptr<OutputMeter*> weak = self_;
  engine.installTap(mixer, 0, tapFrames, [weak](const PcmBuffer& buffer, const AudioTime& when) {
    auto self = weak.lock();
    if (self && *self) (*self)->process(buffer, when);
  });
  std::lock_guard lock(lock_);
  tapped_ = true;
}

void OutputMeter::installInBackground() {
  GlobalQueue::async(GlobalQueue::Priority::utility, [this] {
    // The device list first: a JACK that does not answer is found out there, before the engine
    // takes its lock to open the output, which the main thread's engine calls wait on.
    (void)AudioDevices::list();
    ensureInstalled();
  });
}

bool OutputMeter::installed() const {
  std::lock_guard lock(lock_);
  return tapped_;
}

void OutputMeter::setSpectrumEnabled(bool enabled) {
  if (enabled) ensureInstalled();
  std::lock_guard lock(lock_);
  spectrumWanted_ = enabled;
  if (!enabled) std::fill(spectrum_.begin(), spectrum_.end(), -90.0f);
}

std::vector<double> OutputMeter::spectrumDb() const {
  std::lock_guard lock(lock_);
  return std::vector<double>(spectrum_.begin(), spectrum_.end());
}

float OutputMeter::rms() const {
  std::lock_guard lock(lock_);
  return rms_;
}

double OutputMeter::sampleRate() const {
  std::lock_guard lock(lock_);
  return sampleRate_;
}

void OutputMeter::setCaptureSink(CaptureSink sink) {
  std::lock_guard lock(sinkLock_);
  captureSink_ = std::move(sink);
}

double OutputMeter::displayLevel(float rms) {
  double db = 20 * std::log10(std::max(double(rms), 0.00001));
  return std::clamp((db + 50) / 50, 0.0, 1.0);
}

void OutputMeter::process(const PcmBuffer& buffer, const AudioTime& when) {
  {
    std::lock_guard lock(sinkLock_);
    if (captureSink_) captureSink_(buffer, when);
  }
  const uint32_t n = buffer.frameLength();
  const uint32_t channels = buffer.channelCount();
  if (n == 0 || channels == 0) return;
  // Every channel counts: a signal on the right only is still a signal.
  float level = 0;
  for (uint32_t c = 0; c < channels; ++c) {
    const float* x = buffer.channel(c);
    double s = 0;
    uint32_t k = 0;
    for (uint32_t i = 0; i < n; i += 8, ++k) s += double(x[i]) * x[i];
    level = std::max(level, float(std::sqrt(s / k)));
  }
  double rate = when.sampleRate > 0 ? when.sampleRate : 0;
  bool wanted = false;
  {
    std::lock_guard lock(lock_);
    rms_ = level;
    wanted = spectrumWanted_;
    if (rate > 0) sampleRate_ = rate;
    rate = sampleRate_;
  }
  if (!wanted) return;
  mono_.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    float sum = 0;
    for (uint32_t c = 0; c < channels; ++c) sum += buffer.channel(c)[i];
    mono_[i] = sum / float(channels);
  }
  computeSpectrum(mono_.data(), n, rate);
}

void OutputMeter::computeSpectrum(const float* x, uint32_t n, double rate) {
  if (!fft_) {
    fft_ = std::make_unique<FFT>(13);
    hann_ = FFTWindow::hannNormalized(fftSize);
    history_.assign(fftSize, 0.0f);
    windowed_.assign(fftSize, 0.0f);
    real_.assign(fftSize / 2, 0.0f);
    imag_.assign(fftSize / 2, 0.0f);
    magnitudes_.assign(fftSize / 2, 0.0f);
  }
  uint32_t m = std::min(n, fftSize);
  std::move(history_.begin() + m, history_.end(), history_.begin());
  std::copy(x, x + m, history_.end() - m);
  for (uint32_t i = 0; i < fftSize; ++i) windowed_[i] = history_[i] * hann_[i];
  fft_->forward(windowed_.data(), real_.data(), imag_.data());
  for (uint32_t k = 0; k < fftSize / 2; ++k) magnitudes_[k] = std::sqrt(real_[k] * real_[k] + imag_[k] * imag_[k]);
  const double w = rate / fftSize;
  float levels[bandCount];
  for (int i = 0; i < bandCount; ++i) {
    double lo = 20 * std::pow(1000.0, double(i) / bandCount) / w;
    double hi = 20 * std::pow(1000.0, double(i + 1) / bandCount) / w;
    double value = 0;
    if (hi - lo < 1) {
      double c = (lo + hi) / 2;
      int k = std::min(std::max(int(c), 1), 4094);
      double f = c - k;
      value = (1 - f) * magnitudes_[size_t(k)] + f * magnitudes_[size_t(k) + 1];
    } else {
      int k0 = std::min(std::max(int(lo), 1), 4095);
      int k1 = std::min(std::max(int(hi), k0), 4095);
      value = *std::max_element(magnitudes_.begin() + k0, magnitudes_.begin() + k1 + 1);
    }
    value /= 4096;
    levels[i] = float(std::clamp(20 * std::log10(std::max(value, 0.000001)), -90.0, 0.0));
  }
  std::lock_guard lock(lock_);
  for (int i = 0; i < bandCount; ++i) spectrum_[size_t(i)] = std::max(levels[size_t(i)], spectrum_[size_t(i)] - 2.5f);
}
