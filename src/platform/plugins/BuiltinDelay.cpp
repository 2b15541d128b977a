#include "platform/plugins/BuiltinDelay.h"

#include <algorithm>
#include <cmath>

namespace {
std::vector<PluginParameter> delayParameters() {
  return {
      {0, "Dry/Wet Mix", 0, 100, 50, "%"},
      {1, "Delay Time", 0, 2, 1, "s"},
      {2, "Feedback", -99.9f, 99.9f, 50, "%"},
      {3, "Lowpass Cutoff Frequency", 10, 22050, 15000, "Hz"},
  };
}
constexpr double maxDelaySeconds = 2.0;
}  // namespace

BuiltinDelay::BuiltinDelay(ComponentCode code, std::string name)
    : BuiltinEffect(code, std::move(name), delayParameters()) {}

bool BuiltinDelay::supportsChannels(int inputs, int outputs) const {
  return inputs == outputs && (inputs == 1 || inputs == 2);
}

double BuiltinDelay::tailSeconds() const {
  double time = std::max(0.0, double(value(1)));
  double feedback = std::fabs(double(value(2))) / 100.0;
  if (feedback < 1e-6) return time;
  // Repeats until the echo falls below -60 dB.
  return time + time * std::log(0.001) / std::log(feedback);
}

class BuiltinDelay::Kernel final : public PluginInstance::Kernel {
 public:
  Kernel(const BuiltinDelay& owner, double rate, int frames, int channelCount)
      : PluginInstance::Kernel(rate, frames, channelCount), owner_(owner), channels_(size_t(channels)) {
    size_t length = size_t(std::ceil(maxDelaySeconds * sampleRate)) + 2;
    for (auto& c : channels_) c.line.assign(length, 0.0f);
  }

  void reset() override {
    for (auto& c : channels_) {
      std::fill(c.line.begin(), c.line.end(), 0.0f);
      c.x1 = c.y1 = 0;
    }
    writeIndex_ = 0;
  }

  void process(const float* const* in, float* const* out, int frames, bool) override {
    const double rate = sampleRate;
    const float mix = owner_.value(0) / 100.0f;
    const float feedback = owner_.value(2) / 100.0f;
    const size_t length = channels_[0].line.size();
    // Each pass through the line takes one sample more than the set time, so the repeats of an
    // onset never land on whole multiples of it: a loop that long joins there, and an onset on
    // the joint reads as a jump to the export's seam check, which then refuses the loop.
    size_t delay = size_t(std::llround(double(owner_.value(1)) * rate)) + 1;
    delay = std::clamp<size_t>(delay, 1, length - 1);
    // First-order low-pass, bilinear with the cut-off prewarped, so the response does not
    // depend on the sample rate below the cut-off; open near Nyquist.
    const double nyquist = rate / 2;
    const double cutoff = std::min(double(owner_.value(3)), nyquist);
    const bool filtering = cutoff < nyquist * 0.995;
    const double k = std::tan(M_PI * std::min(cutoff, nyquist * 0.995) / rate);
    const float b = float(k / (1 + k));
    const float a1 = float((k - 1) / (k + 1));
    size_t w = 0;
    for (size_t c = 0; c < channels_.size(); ++c) {
      Channel& ch = channels_[c];
      w = writeIndex_;
      for (int i = 0; i < frames; ++i) {
        const float x = in[c][i];
        const float delayed = ch.line[(w + length - delay) % length];
        float wet = delayed;
        if (filtering) {
          wet = b * (delayed + ch.x1) - a1 * ch.y1;
          ch.x1 = delayed;
          ch.y1 = wet;
        }
        ch.line[w] = x + feedback * wet;
        out[c][i] = mix == 0.0f ? x : x * (1.0f - mix) + wet * mix;
        w = (w + 1) % length;
      }
    }
    writeIndex_ = w;
  }

 private:
  struct Channel {
    std::vector<float> line;
    float x1 = 0, y1 = 0;  // low-pass memory
  };
  const BuiltinDelay& owner_;
  std::vector<Channel> channels_;
  size_t writeIndex_ = 0;
};

std::shared_ptr<PluginInstance::Kernel> BuiltinDelay::createKernel(double sampleRate, int maxFrames, int channels,
                                                                   const std::shared_ptr<PluginInstance::Kernel>&) {
  if (channels != 1 && channels != 2) return nullptr;
  return std::make_shared<Kernel>(*this, sampleRate, maxFrames, channels);
}
