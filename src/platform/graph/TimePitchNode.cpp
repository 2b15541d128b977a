#include "platform/graph/TimePitchNode.h"

#include "platform/graph/RenderThread.h"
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
constexpr uint32_t kTimePitchRingFrames = 65536;
constexpr uint32_t kChunk = 512;
// A pitch switched on or off while playing crossfades over this long.
constexpr double kCrossfadeSeconds = 0.02;
}  // namespace

class TimePitchKernel : public NodeKernel {
 public:
  TimePitchKernel(double rate, uint32_t channels, uint32_t maxFrames)
      : rate_(rate),
        channels_(std::max<uint32_t>(channels, 1)),
        stretcher_(std::make_unique<RubberBandStretcher>(size_t(rate), channels_, kLiveOptions)),
        in_(channels_, kTimePitchRingFrames),
        out_(channels_, kTimePitchRingFrames),
        chunk_(size_t(channels_) * std::max(kChunk, maxFrames)),
        chunkPointers_(channels_),
        wet_(size_t(channels_) * maxFrames),
        wetPointers_(channels_) {
    maxFrames_ = maxFrames;
    maxProcess_ = std::max(kChunk, maxFrames);
    stretcher_->setMaxProcessSize(maxProcess_);
    for (uint32_t c = 0; c < channels_; ++c)
      chunkPointers_[c] = chunk_.data() + size_t(c) * std::max(kChunk, maxFrames);
    for (uint32_t c = 0; c < channels_; ++c) wetPointers_[c] = wet_.data() + size_t(c) * maxFrames;
    worker_ = std::thread([this] { run(); });
  }
  ~TimePitchKernel() override {
    stop_.store(true);
    worker_.join();
    if (resampler_) soxr_delete(resampler_);
  }

  uint32_t channels() const { return channels_; }

  // Render thread, live. A start asks the worker for a fresh stretcher; once it has answered, the
  // input goes in every block and the output is taken once enough has built up (ready()).
  uint64_t restart(uint32_t block, double ratio) {
    ratio_.store(ratio, std::memory_order_relaxed);
    block_.store(block, std::memory_order_relaxed);
    live_.store(true, std::memory_order_release);
    return resetGeneration_.fetch_add(1, std::memory_order_acq_rel) + 1;
  }
  // True once the worker has primed for the generation; what it made before goes.
  bool started(uint64_t generation) {
    if (primedGeneration_.load(std::memory_order_acquire) != generation) return false;
    out_.skip(out_.readable());
    return true;
  }
  void feed(const float* const* input, uint32_t inChannels, uint32_t frames, double ratio) {
    ratio_.store(ratio, std::memory_order_relaxed);
    in_.write(input, input ? inChannels : 0, frames);
  }
  // Enough output waits that a block never runs the ring dry, given the worker's pace.
  bool ready(uint32_t block) const { return out_.readable() >= 2 * block + 4096; }
  // The next frames of output (silence for any the worker has not made yet).
  float* const* take(uint32_t frames) {
    uint32_t got = out_.read(wetPointers_.data(), channels_, frames);
    for (uint32_t c = 0; c < channels_; ++c) std::memset(wetPointers_[c] + got, 0, (frames - got) * sizeof(float));
    return wetPointers_.data();
  }
  void stop() { resetGeneration_.fetch_add(1, std::memory_order_acq_rel); }
  void setLatencyFrames(uint32_t frames) { latencyFrames_.store(frames, std::memory_order_relaxed); }
  uint32_t maxFrames() const { return maxFrames_; }

  // Offline: the same steps, synchronously.
  void processOffline(const float* const* input, uint32_t inChannels, float* const* output, uint32_t frames,
                      double ratio) {
    ratio_.store(ratio, std::memory_order_relaxed);
    if (primed_ && offlineRatio_ != ratio) primed_ = false;
    if (!primed_) {
      configureOffline(ratio);
      prime(frames, true);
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

  // Offline: the node went through bypass; the next active block starts afresh.
  void resetOffline() {
    out_.skip(out_.readable());
    primed_ = false;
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
    inputPointers_.resize(channels_);
    silence_.assign(maxProcess_, 0.0f);
    for (uint32_t c = 0; c < channels_; ++c) resampledPointers_[c] = resampled_.data() + size_t(c) * capacity;
  }

  uint32_t resample(const float* const* input, uint32_t inChannels, uint32_t frames) {
    const size_t capacity = resampled_.size() / channels_;
    for (uint32_t c = 0; c < channels_; ++c) inputPointers_[c] = (input && c < inChannels) ? input[c] : silence_.data();
    size_t used = 0, made = 0;
    soxr_process(resampler_, inputPointers_.data(), frames, &used, resampledPointers_.data(), capacity, &made);
    return uint32_t(made);
  }

  // Offline renders keep a cushion of silence in front so a block never runs short; live ones
  // wait for real output instead (ready()).
  void prime(uint32_t block, bool cushioned) {
    stretcher_->reset();
    if (resampler_) {
      stretcher_->setTimeRatio(offlineRatio_);
    } else {
      stretcher_->setPitchScale(ratio_.load());
    }
    // Pad so the stretcher's output lines up with its input.
    uint32_t pad = uint32_t(stretcher_->getPreferredStartPad());
    discard_ = uint32_t(stretcher_->getStartDelay());
    for (auto& p : chunk_) p = 0;
    while (pad > 0) {
      uint32_t n = std::min<uint32_t>(pad, kChunk);
      stretcher_->process(chunkPointers_.data(), n, false);
      pad -= n;
    }
    primed_ = true;
    if (!cushioned) return;
    uint32_t cushion = discard_ + 2 * block + kChunk;
    // Offline, the converter and the stretcher hold back more at the start while the ratio
    // differs from 1; a deeper cushion keeps the output from running dry later.
    if (resampler_) cushion += 4 * std::max(block, kChunk) + 8192;
    uint32_t left = cushion;
    while (left > 0) left -= out_.write(nullptr, 0, std::min(left, out_.writable()));
    latencyFrames_.store(cushion);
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
      if (generation != seenGeneration) {
        // Input of an earlier start goes; the render side feeds again once this is answered.
        seenGeneration = generation;
        in_.skip(in_.readable());
        prime(block_.load(), false);
        primedGeneration_.store(generation, std::memory_order_release);
      }
      // Short naps while audio flows, longer ones while the node sits bypassed.
      bool worked = pump(ratio_.load(std::memory_order_relaxed));
      std::this_thread::sleep_for(std::chrono::microseconds(worked ? 500 : 2000));
    }
  }

  static constexpr RubberBandStretcher::Options kLiveOptions =
      RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionThreadingNever |
      RubberBandStretcher::OptionPitchHighConsistency | RubberBandStretcher::OptionEngineFaster;
  // Offline renders take the finer engine: the faster one makes a steady tone shifted an
  // octave down wander in pitch (periods from a third to the whole of the true one).
  static constexpr RubberBandStretcher::Options kOfflineOptions = RubberBandStretcher::OptionProcessRealTime |
                                                                  RubberBandStretcher::OptionThreadingNever |
                                                                  RubberBandStretcher::OptionEngineFiner;

  double rate_;
  uint32_t channels_;
  std::unique_ptr<RubberBandStretcher> stretcher_;
  size_t maxProcess_ = kChunk;
  double offlineRatio_ = 1.0;
  soxr_t resampler_ = nullptr;
  std::vector<float> resampled_;
  std::vector<float*> resampledPointers_;
  std::vector<const float*> inputPointers_;  // sized with the buffers: no allocation per block
  std::vector<float> silence_;
  SampleRing in_;
  SampleRing out_;
  std::vector<float> chunk_;
  std::vector<float*> chunkPointers_;
  uint32_t maxFrames_ = 0;
  uint32_t discard_ = 0;
  bool primed_ = false;
  std::vector<float> wet_;  // render thread: what take() hands out
  std::vector<float*> wetPointers_;
  std::atomic<uint64_t> primedGeneration_{0};
  std::atomic<double> ratio_{1.0};
  std::atomic<uint32_t> block_{512};
  std::atomic<bool> live_{false};
  std::atomic<uint64_t> resetGeneration_{0};
  std::atomic<uint32_t> latencyFrames_{0};
  std::atomic<bool> stop_{false};
  std::thread worker_;
};

void TimePitchNode::setPitch(float cents) {
  if (!std::isfinite(cents)) return;  // no shift can follow it; the converter would spin on NaN
  cents_.store(std::clamp(cents, -2400.0f, 2400.0f));
}

double TimePitchNode::latencySeconds() const { return bypass() ? 0 : latency_.load(std::memory_order_relaxed); }

std::shared_ptr<NodeKernel> TimePitchNode::makeKernel(const AudioFormat&, const AudioFormat& output,
                                                      uint32_t maxFrames) {
  return std::make_shared<TimePitchKernel>(output.sampleRate, output.channelCount, maxFrames);
}

void TimePitchNode::process(const ProcessArgs& args) {
  uint32_t inChannels = 0;
  const float* const* in = args.pullFirstInput(&inChannels);
  auto* kernel = static_cast<TimePitchKernel*>(args.kernel);
  auto copyInput = [&] {
    for (uint32_t c = 0; c < args.outputChannels; ++c) {
      if (in && c < inChannels)
        std::memcpy(args.output[c], in[c], args.frames * sizeof(float));
      else
        std::memset(args.output[c], 0, args.frames * sizeof(float));
    }
  };
  const double ratio = std::pow(2.0, double(pitch()) / 1200.0);
  if (!kernel) {
    copyInput();
    return;
  }
  if (args.context->offline) {
    if (bypass()) {
      copyInput();
      if (!wasBypassed_) kernel->resetOffline();
      wasBypassed_ = true;
      return;
    }
    wasBypassed_ = false;
    // The stretcher runs here, synchronously: offline renders are not real-time.
    RenderThread::Exempt exempt;
    kernel->processOffline(in, inChannels, args.output, args.frames, ratio);
    latency_.store(kernel->latencySeconds(), std::memory_order_relaxed);
    return;
  }
  processLive(args, *kernel, in, inChannels, ratio);
}

// Live, going active primes the stretcher on the real input while the dry signal still plays,
// then crossfades to the shifted one; going back to bypass crossfades the other way before the
// stretcher stops. So a pitch change never cuts the sound.
void TimePitchNode::processLive(const ProcessArgs& args, TimePitchKernel& kernel, const float* const* in,
                                uint32_t inChannels, double ratio) {
  const uint32_t frames = std::min(args.frames, kernel.maxFrames());
  const bool wanted = !bypass();
  if (kernel_ != &kernel) {
    // A new plan's kernel: start over with it.
    kernel_ = &kernel;
    phase_ = Phase::idle;
    gain_ = 0;
  }
  if (!wanted && phase_ == Phase::idle) {
    for (uint32_t c = 0; c < args.outputChannels; ++c) {
      if (in && c < inChannels)
        std::memcpy(args.output[c], in[c], frames * sizeof(float));
      else
        std::memset(args.output[c], 0, frames * sizeof(float));
    }
    return;
  }
  if (wanted && phase_ == Phase::idle) {
    generation_ = kernel.restart(frames, ratio);
    phase_ = Phase::waiting;
    // Started before any sound (a pitch set before play): what comes is heard shifted from
    // its first frame, late by the stretcher's delay, rather than dry first.
    silentStart_ = true;
    for (uint32_t c = 0; in && c < inChannels && silentStart_; ++c)
      for (uint32_t f = 0; f < frames && silentStart_; ++f) silentStart_ = in[c][f] == 0.0f;
  }
  if (phase_ == Phase::waiting && kernel.started(generation_)) {
    phase_ = Phase::priming;
    fed_ = 0;
  }
  if (phase_ == Phase::priming || phase_ == Phase::running) {
    kernel.feed(in, inChannels, frames, ratio);
    fed_ += frames;
  }
  if (phase_ == Phase::priming && kernel.ready(frames)) {
    phase_ = Phase::running;
    // The shifted output's first frame is the first one fed: this block's dry frames are that
    // much later.
    kernel.setLatencyFrames(uint32_t(fed_ - frames));
    latency_.store(double(fed_ - frames) / args.sampleRate, std::memory_order_relaxed);
    if (silentStart_) gain_ = 1;  // nothing was heard yet: no crossfade needed
  }
  float* const* wet = phase_ == Phase::running ? kernel.take(frames) : nullptr;
  if (silentStart_ && !wet) {
    for (uint32_t c = 0; c < args.outputChannels; ++c) std::memset(args.output[c], 0, frames * sizeof(float));
    return;
  }
  const float target = wanted && phase_ == Phase::running ? 1.0f : 0.0f;
  const float step = 1.0f / float(std::max(1.0, kCrossfadeSeconds * args.sampleRate));
  float gain = gain_;
  for (uint32_t f = 0; f < frames; ++f) {
    gain = target > gain ? std::min(target, gain + step) : std::max(target, gain - step);
    for (uint32_t c = 0; c < args.outputChannels; ++c) {
      const float dry = in && c < inChannels ? in[c][f] : 0.0f;
      args.output[c][f] = wet && c < kernel.channels() ? dry + (wet[c][f] - dry) * gain : dry;
    }
  }
  gain_ = gain;
  if (!wanted && gain_ == 0.0f) {
    kernel.stop();
    phase_ = Phase::idle;
    latency_.store(0, std::memory_order_relaxed);
  }
}
