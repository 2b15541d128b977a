#pragma once
// A player node with a clock the test moves: it records what is queued, plays back chunks when
// told, runs main-queue work when the test drains it and ticks the ramp timer by hand.
#include "audio/PlayerNodeControl.h"

#include <deque>
#include <functional>
#include <memory>
#include <vector>

struct FakeNodeState {
  struct Queued {
    bool isBuffer = false;
    std::string path;
    int64_t startFrame = 0;
    uint32_t frames = 0;
    std::shared_ptr<const PcmBuffer> buffer;
    PlayerNodeControl::Completion completion;
  };
  std::vector<Queued> queued;  // everything queued since the last stop
  size_t playedBack = 0;       // how many of `queued` have been reported
  bool playing = false;
  float volume = 1;
  int stops = 0, pauses = 0;
  std::optional<int64_t> rendered;
  bool engineRunning = true;
  double quantum = 0.0107;
  double host = 0;
  std::optional<double> device;  // the device's clock; none: the engine is stopped
  std::deque<std::function<void()>> mainQueue;
  std::function<void()> timerTick;
  bool timerCancelled = true;

  // Reports the next n queued chunks as played back and advances the clock past them.
  void playBack(size_t n) {
    for (size_t i = 0; i < n && playedBack < queued.size(); ++i, ++playedBack) {
      rendered = rendered.value_or(0) + queued[playedBack].frames;
      if (queued[playedBack].completion) queued[playedBack].completion();
    }
  }
  void drain() {
    while (!mainQueue.empty()) {
      auto work = std::move(mainQueue.front());
      mainQueue.pop_front();
      work();
    }
  }
  // Moves the host clock and ticks the ramp timer while it runs.
  void advance(double seconds, double step = 0.001) {
    double end = host + seconds;
    while (host < end - 1e-12) {
      host = std::min(end, host + step);
      if (!timerCancelled && timerTick) timerTick();
    }
  }
};

class FakePlayerNode : public PlayerNodeControl {
 public:
  explicit FakePlayerNode(std::shared_ptr<FakeNodeState> state) : s_(std::move(state)) {}

  void play() override { s_->playing = true; }
  void pause() override {
    s_->playing = false;
    ++s_->pauses;
  }
  void stop() override {
    s_->playing = false;
    ++s_->stops;
    s_->queued.clear();
    s_->playedBack = 0;
    s_->rendered.reset();
  }
  bool isPlaying() const override { return s_->playing; }
  void setVolume(float v) override { s_->volume = v; }
  float volume() const override { return s_->volume; }
  void scheduleSegment(const AudioFileReader& file, int64_t start, uint32_t frames, Completion done) override {
    s_->queued.push_back({false, file.path(), start, frames, nullptr, std::move(done)});
  }
  void scheduleBuffer(std::shared_ptr<const PcmBuffer> buffer, Completion done) override {
    uint32_t frames = buffer ? buffer->frameLength() : 0;
    s_->queued.push_back({true, "", 0, frames, std::move(buffer), std::move(done)});
  }
  std::optional<int64_t> renderedFrames() const override { return s_->rendered; }
  bool ensureEngineRunning() override { return s_->engineRunning; }
  double outputQuantumSeconds() const override { return s_->quantum; }
  double hostSeconds() const override { return s_->host; }
  std::optional<double> deviceSeconds() const override { return s_->device; }
  void post(std::function<void()> work) override { s_->mainQueue.push_back(std::move(work)); }

  struct FakeTimer : Timer {
    std::shared_ptr<FakeNodeState> s;
    void cancel() override { s->timerCancelled = true; }
  };
  std::unique_ptr<Timer> startRampTimer(std::function<void()> tick) override {
    s_->timerTick = std::move(tick);
    s_->timerCancelled = false;
    auto timer = std::make_unique<FakeTimer>();
    timer->s = s_;
    s_->timerTick();
    return timer;
  }

 private:
  std::shared_ptr<FakeNodeState> s_;
};
