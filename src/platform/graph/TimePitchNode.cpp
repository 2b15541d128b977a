#include "platform/graph/TimePitchNode.h"

#include "platform/graph/SampleRing.h"

#include <rubberband/RubberBandStretcher.h>
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using RubberBand::RubberBandStretcher;

constexpr uint32_t kRingFrames = 65536;
constexpr uint32_t kChunk = 512;

class TimePitchKernel : public NodeKernel {
 public:
  TimePitchKernel(double rate, uint32_t channels, uint32_t maxFrames)
      : rate_(rate),
        channels_(std::max<uint32_t>(channels, 1)),
        stretcher_(std::make_unique<RubberBandStretcher>(size_t(rate), channels_, kLiveOptions)),
        in_(channels_, kRingFrames),
        out_(channels_, kRingFrames),
        chunk_(size_t(channels_) * std::max(kChunk, maxFrames)),
        chunkPointers_(channels_) {
    maxProcess_ = std::max(kChunk, maxFrames);
    stretcher_->setMaxProcessSize(maxProcess_);
    for (uint32_t c = 0; c < channels_; ++c) chunkPointers_[c] = chunk_.data() + size_t(c) * std::max(kChunk, maxFrames);
    worker_ = std::thread([this] { run(); });
  }
  ~TimePitchKernel() override {
    stop_.store(true);
    worker_.join();
    if (resampler_) soxr_delete(resampler_);
  }

  uint32_t channels() const { return channels_; }

  // Render thread, live: hands input to the worker and takes what it has made.
  void processLive(const float* const* input, uint32_t inChannels, float* const* output, uint32_t frames,
                   double ratio) {
    ratio_.store(ratio, std::memory_order_relaxed);
    if (!live_.load(std::memory_order_relaxed)) {
      block_.store(frames, std::memory_order_relaxed);
      live_.store(true, std::memory_order_release);
    }
    in_.write(input, input ? inChannels : 0, frames);
    uint32_t got = out_.read(output, channels_, frames);
    for (uint32_t c = 0; c < channels_; ++c) std::memset(output[c] + got, 0, (frames - got) * sizeof(float));
  }

  // Offline: the same steps, synchronously.
  void processOffline(const float* const* input, uint32_t inChannels, float* const* output, uint32_t frames,
                      double ratio) {
    ratio_.store(ratio, std::memory_order_relaxed);
    if (primed_ && offlineRatio_ != ratio) primed_ = false;
    if (!primed_) {
      configureOffline(ratio);
      prime(frames);
    }
    if (resampler_) {
      const uint32_t made = resample(input, inChannels, frames);
      in_.write(resampledPointers_.data(), channels_, made);
    } else {
      in_.write(input, input ? inChannels : 0, frames);
    }
    pump(ratio);
    uint32_t got = out_.read(output, channels_, frames);
    for (uint32_t c = 0; c < channels_; ++c) std::memset(output[c] + got, 0, (frames - got) * sizeof(float));
    // Silence put in while the output ran dry delays everything after it.
    if (got < frames) latencyFrames_.fetch_add(frames - got);
  }

  // Render thread: the node went through bypass; the next active block starts afresh.
  void requestReset() {
    resetGeneration_.fetch_add(1, std::memory_order_release);
    out_.skip(out_.readable());
    if (!live_.load(std::memory_order_relaxed)) primed_ = false;
  }

  double latencySeconds() const { return latencyFrames_.load() / rate_; }

 private:
  // Offline the pitch holds still, so it is done the cheap way: the input is resampled by
  // 1 / ratio on the fixed-ratio converter and then stretched back to its length, which is what
  // the stretcher's own speed-first mode does with a converter that follows pitch changes.
  void configureOffline(double ratio) {
    offlineRatio_ = ratio;
    if (resampler_) soxr_delete(resampler_);
    resampler_ = nullptr;
    if (ratio == 1.0) {
      stretcher_ = std::make_unique<RubberBandStretcher>(size_t(rate_), channels_, kLiveOptions);
    } else {
      soxr_error_t error = nullptr;
      soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
      soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
      resampler_ = soxr_create(rate_ * ratio, rate_, channels_, &error, &io, &quality, nullptr);
      if (error) resampler_ = nullptr;
      stretcher_ = std::make_unique<RubberBandStretcher>(size_t(rate_), channels_, kOfflineOptions);
    }
    stretcher_->setMaxProcessSize(maxProcess_);
    const size_t capacity = size_t(maxProcess_) * 4 + 1024;  // pitch -2400 cents makes 4x the frames
    resampled_.assign(size_t(channels_) * capacity, 0.0f);
    resampledPointers_.resize(channels_);
    silence_.assign(maxProcess_, 0.0f);
    for (uint32_t c = 0; c < channels_; ++c) resampledPointers_[c] = resampled_.data() + size_t(c) * capacity;
  }

  uint32_t resample(const float* const* input, uint32_t inChannels, uint32_t frames) {
    const size_t capacity = resampled_.size() / channels_;
    std::vector<const float*> in(channels_);
    for (uint32_t c = 0; c < channels_; ++c) in[c] = (input && c < inChannels) ? input[c] : silence_.data();
    size_t used = 0, made = 0;
    soxr_process(resampler_, in.data(), frames, &used, resampledPointers_.data(), capacity, &made);
    return uint32_t(made);
  }

  void prime(uint32_t block) {
    stretcher_->reset();
    if (resampler_) {
      stretcher_->setTimeRatio(offlineRatio_);
    } else {
      stretcher_->setPitchScale(ratio_.load());
    }
    // Pad so the stretcher's output lines up with its input, then keep a cushion of silence
    // in front so the worker never runs dry.
    uint32_t pad = uint32_t(stretcher_->getPreferredStartPad());
    discard_ = uint32_t(stretcher_->getStartDelay());
    for (auto& p : chunk_) p = 0;
    while (pad > 0) {
      uint32_t n = std::min<uint32_t>(pad, kChunk);
      stretcher_->process(chunkPointers_.data(), n, false);
      pad -= n;
    }
    uint32_t cushion = discard_ + 2 * block + kChunk;
    // Offline, the converter and the stretcher hold back more at the start while the ratio
    // differs from 1; a deeper cushion keeps the output from running dry later.
    if (resampler_) cushion += 4 * std::max(block, kChunk) + 8192;
    uint32_t left = cushion;
    while (left > 0) left -= out_.write(nullptr, 0, std::min(left, out_.writable()));
    latencyFrames_.store(cushion);
    primed_ = true;
  }

  // Returns whether there was input to process.
  bool pump(double ratio) {
    if (!resampler_ && stretcher_->getPitchScale() != ratio) stretcher_->setPitchScale(ratio);
    bool worked = false;
    for (;;) {
      uint32_t n = in_.read(chunkPointers_.data(), channels_, kChunk);
      if (n > 0) {
        stretcher_->process(chunkPointers_.data(), n, false);
        worked = true;
      }
      int available = stretcher_->available();
      while (available > 0) {
        size_t want = std::min<size_t>(size_t(available), kChunk);
        size_t got = stretcher_->retrieve(chunkPointers_.data(), want);
        uint32_t skip = std::min<uint32_t>(discard_, uint32_t(got));
        discard_ -= skip;
        if (got > skip) {
          const float* from[64];
          for (uint32_t c = 0; c < channels_ && c < 64; ++c) from[c] = chunkPointers_[c] + skip;
          out_.write(from, std::min<uint32_t>(channels_, 64), uint32_t(got - skip));
        }
        available = stretcher_->available();
      }
      if (n == 0) return worked;
    }
  }

  void run() {
    uint64_t seenGeneration = 0;
    while (!stop_.load()) {
      if (!live_.load(std::memory_order_acquire)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      uint64_t generation = resetGeneration_.load(std::memory_order_acquire);
      if (!primed_ || generation != seenGeneration) {
        seenGeneration = generation;
        prime(block_.load());
      }
      // Short naps while audio flows, longer ones while the node sits bypassed.
      bool worked = pump(ratio_.load(std::memory_order_relaxed));
      std::this_thread::sleep_for(std::chrono::microseconds(worked ? 500 : 2000));
    }
  }

  static constexpr RubberBandStretcher::Options kLiveOptions =
      RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionThreadingNever |
      RubberBandStretcher::OptionPitchHighConsistency | RubberBandStretcher::OptionEngineFaster;
  static constexpr RubberBandStretcher::Options kOfflineOptions =
      RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionThreadingNever |
      RubberBandStretcher::OptionEngineFaster;

  double rate_;
  uint32_t channels_;
  std::unique_ptr<RubberBandStretcher> stretcher_;
  size_t maxProcess_ = kChunk;
  double offlineRatio_ = 1.0;
  soxr_t resampler_ = nullptr;
  std::vector<float> resampled_;
  std::vector<float*> resampledPointers_;
  std::vector<float> silence_;
  SampleRing in_;
  SampleRing out_;
  std::vector<float> chunk_;
  std::vector<float*> chunkPointers_;
  uint32_t discard_ = 0;
  bool primed_ = false;
  std::atomic<double> ratio_{1.0};
  std::atomic<uint32_t> block_{512};
  std::atomic<bool> live_{false};
  std::atomic<uint64_t> resetGeneration_{0};
  std::atomic<uint32_t> latencyFrames_{0};
  std::atomic<bool> stop_{false};
  std::thread worker_;
};

}  // namespace

void TimePitchNode::setPitch(float cents) { cents_.store(std::clamp(cents, -2400.0f, 2400.0f)); }

double TimePitchNode::latencySeconds() const { return bypass() ? 0 : latency_.load(std::memory_order_relaxed); }

std::shared_ptr<NodeKernel> TimePitchNode::makeKernel(const AudioFormat&, const AudioFormat& output,
                                                      uint32_t maxFrames) {
  return std::make_shared<TimePitchKernel>(output.sampleRate, output.channelCount, maxFrames);
}

void TimePitchNode::process(const ProcessArgs& args) {
  uint32_t inChannels = 0;
  const float* const* in = args.pullFirstInput(&inChannels);
  auto* kernel = static_cast<TimePitchKernel*>(args.kernel);
  if (bypass() || !kernel) {
    for (uint32_t c = 0; c < args.outputChannels; ++c) {
      if (in && c < inChannels)
        std::memcpy(args.output[c], in[c], args.frames * sizeof(float));
      else
        std::memset(args.output[c], 0, args.frames * sizeof(float));
    }
    if (kernel && !wasBypassed_) kernel->requestReset();
    wasBypassed_ = true;
    return;
  }
  wasBypassed_ = false;
  double ratio = std::pow(2.0, double(pitch()) / 1200.0);
  if (args.context->offline)
    kernel->processOffline(in, inChannels, args.output, args.frames, ratio);
  else
    kernel->processLive(in, inChannels, args.output, args.frames, ratio);
  latency_.store(kernel->latencySeconds(), std::memory_order_relaxed);
}
