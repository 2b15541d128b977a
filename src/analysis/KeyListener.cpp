#include "analysis/KeyListener.h"

#include <cmath>

#include "analysis/KeyAnalyzerRunning.h"
#include "analysis/SystemAudioTap.h"
#include "platform/devices/AudioCapture.h"
#include "platform/queues/Log.h"

namespace {

constexpr size_t kNoteWindow = 2048;
constexpr size_t kNoteEvery = 1024;

class MicrophoneSource final : public KeyListener::Source {
 public:
  explicit MicrophoneSource(KeyListener::Sink sink)
      : capture_(AudioCapture::make(
            AudioCapture::Source::defaultInput, [sink](const float* data, size_t frames, int channels, double rate) {
              sink(SystemAudioTap::monoOf(data, frames * 4 * static_cast<size_t>(channels), channels), rate);
            })) {}
  std::optional<std::string> start() override {
    std::string detail;
    auto status = capture_->start(&detail);
    if (status && *status == "engine-failed") Log::write("TAMBRELIX: KeyListener engine start failed: " + detail);
    return status;
  }
  void stop() override { capture_->stop(); }

 private:
  std::unique_ptr<AudioCapture> capture_;
};

class SystemSource final : public KeyListener::Source {
 public:
  explicit SystemSource(KeyListener::Sink sink) { tap_.onBuffer = std::move(sink); }
  std::optional<std::string> start() override { return tap_.start(); }
  void stop() override { tap_.stop(); }

 private:
  SystemAudioTap tap_;
};

KeyListener::Environment systemEnvironment() {
  KeyListener::Environment environment;
  // Linux has no capture permission to ask for.
  environment.authorization = [] { return KeyListener::Authorization::authorized; };
  environment.requestAccess = [] {};
  environment.makeSource = [](bool system, KeyListener::Sink sink) -> std::unique_ptr<KeyListener::Source> {
    if (system) return std::make_unique<SystemSource>(std::move(sink));
    return std::make_unique<MicrophoneSource>(std::move(sink));
  };
  return environment;
}

}  // namespace

std::shared_ptr<KeyListener> KeyListener::system() { return make(systemEnvironment()); }

std::shared_ptr<KeyListener> KeyListener::make(Environment environment) {
  return std::shared_ptr<KeyListener>(new KeyListener(std::move(environment)));
}

KeyListener::KeyListener(Environment environment) : environment_(std::move(environment)) {}

KeyListener::~KeyListener() {
  if (analyzeTimer_) analyzeTimer_->cancel();
  if (source_) source_->stop();
}

KeyListener::Sink KeyListener::makeSink() {
  std::weak_ptr<KeyListener> weak = weak_from_this();
  return [weak](std::vector<float> mono, double rate) {
    if (auto self = weak.lock()) self->enqueueFeed(std::move(mono), rate);
  };
}

void KeyListener::start(Started started) { startSource(false, std::move(started)); }

void KeyListener::startSystem(Started started) { startSource(true, std::move(started)); }

void KeyListener::startSource(bool system, Started started) {
  if (source_) {
    if (sourceIsSystem_ == system) return started(std::nullopt);
    // Answering "ok" while keeping the other source would report a switch that never happened.
    stop();
  }
  if (!system) {
    switch (environment_.authorization()) {
      case Authorization::denied:
      case Authorization::restricted:
        return started("denied");
      case Authorization::notDetermined:
        environment_.requestAccess();
        return started("pending");
      case Authorization::authorized:
        break;
    }
  }
  const uint64_t turn = ++turn_;
  std::shared_ptr<Source> source = environment_.makeSource(system, makeSink());
  // In the queue's order, before the new source's first feed: no wait behind an analysis.
  queue_.async([this] { running_.reset(); });
  std::weak_ptr<KeyListener> weak = weak_from_this();
  devices_.async([weak, turn, system, source, started = std::move(started)] {
    auto status = source->start();
    MainQueue::async([weak, turn, system, source, status, started] {
      auto self = weak.lock();
      if (!self || self->turn_ != turn) {
        // A later start or stop came first: what opened here closes again.
        if (!status && self) self->release(source);
        return started(status);
      }
      if (status) return started(status);
      self->source_ = source;
      self->sourceIsSystem_ = system;
      self->noteEnabled_ = true;
      if (self->environment_.estimateIntervalSeconds > 0) {
        self->analyzeTimer_ = MainQueue::repeating(self->environment_.estimateIntervalSeconds, [weak] {
          if (auto owner = weak.lock()) owner->estimateTick();
        });
      }
      started(std::nullopt);
    });
  });
}

void KeyListener::release(std::shared_ptr<Source> source) {
  devices_.async([source = std::move(source)] { source->stop(); });
}

void KeyListener::stop() {
  ++turn_;
  if (analyzeTimer_) {
    analyzeTimer_->cancel();
    analyzeTimer_.reset();
  }
  if (source_) release(std::move(source_));
  queue_.async([this] {
    running_.reset();
    noteTail_.clear();
    noteWasClear_ = false;
  });
}

void KeyListener::enqueueFeed(std::vector<float> mono, double sampleRate) {
  std::weak_ptr<KeyListener> weak = weak_from_this();
  queue_.async([weak, mono = std::move(mono), sampleRate] {
    if (auto self = weak.lock()) self->feed(mono, sampleRate);
  });
}

void KeyListener::drain() {
  devices_.sync([] {});
  queue_.sync([] {});
}

void KeyListener::feed(const std::vector<float>& mono, double rate) {
  if (!running_ || running_->sampleRate() != rate) {
    sampleRate_ = rate;
    running_ = KeyAnalyzer::Running::make(rate, 6);
  }
  if (running_) running_->append(mono);

  noteTail_.insert(noteTail_.end(), mono.begin(), mono.end());
  if (noteTail_.size() > kNoteWindow) {
    noteTail_.erase(noteTail_.begin(), noteTail_.end() - static_cast<long>(kNoteWindow));
  }
  noteFresh_ += mono.size();
  if (!noteEnabled_) return;
  if (noteTail_.size() == kNoteWindow && noteFresh_ >= kNoteEvery) analyseNote(rate);
}

void KeyListener::analyseNote(double rate) {
  noteFresh_ = 0;
  double sum = 0;
  for (float v : noteTail_) sum += static_cast<double>(v) * v;
  const double level = 20.0 * std::log10(std::max(std::sqrt(sum / kNoteWindow), 1e-9));
  std::optional<Note> note;
  if (level >= -45.0) {
    const auto pitch = KeyAnalyzer::detectPitch(noteTail_, rate, 150, 3000, 0.15f);
    if (pitch && pitch->clarity >= 0.85 && KeyAnalyzer::harmonicRatio(noteTail_, rate, pitch->hz) >= 0.75) {
      note = Note{pitch->hz, pitch->clarity, level};
    }
  }
  if (!note && !noteWasClear_) return;
  noteWasClear_ = note.has_value();
  std::weak_ptr<KeyListener> weak = weak_from_this();
  MainQueue::async([weak, note] {
    auto self = weak.lock();
    if (self && self->onNote) self->onNote(note);
  });
}

void KeyListener::estimateTick() {
  std::weak_ptr<KeyListener> weak = weak_from_this();
  queue_.async([weak] {
    auto self = weak.lock();
    if (!self || !self->running_) return;
    const double seconds = self->running_->secondsAnalysed();
    if (seconds < 1.0) return;
    const double level = self->running_->recentLevelDb(6);
    const std::optional<KeyAnalyzer::Result> estimate = level < -50.0 ? std::nullopt : self->running_->estimate();
    MainQueue::async([weak, level, seconds, estimate] {
      auto owner = weak.lock();
      if (!owner) return;
      if (owner->debugLevels) owner->debugLevels(level, seconds, estimate);
      if (owner->onEstimate) owner->onEstimate(estimate);
    });
  });
}
