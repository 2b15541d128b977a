#pragma once
// The engine player's node control over a player chain on an audio engine: the chain's player
// node for transport and clock, its pitch, gain and EQ nodes, and the engine for its running
// state, buffer length, host clock, main queue and ramp timer. Main thread only.
#include "audio/AudioEngine.h"
#include "audio/EnginePlayerChain.h"
#include "audio/PlayerNodeControl.h"

#include <memory>

class EngineNodeControl : public PlayerNodeControl {
 public:
  EngineNodeControl(AudioEngine& engine, const AudioFormat& fileFormat);
  // The node chain an engine player plays through on `engine`.
  static std::unique_ptr<PlayerNodeControl> make(AudioEngine& engine, const AudioFormat& fileFormat);

  void play() override;
  void pause() override;
  void stop() override;
  bool isPlaying() const override;
  void setVolume(float volume) override;
  float volume() const override;
  void scheduleSegment(const AudioFileReader& file, int64_t startFrame, uint32_t frames,
                       Completion completion) override;
  void scheduleBuffer(std::shared_ptr<const PcmBuffer> buffer, Completion completion) override;
  std::optional<int64_t> renderedFrames() const override;

  void setPitch(double cents) override { chain_.setPitch(float(cents)); }
  void setGain(double db) override { chain_.setGain(db); }
  void setEQ(const EQSettings& eq) override { chain_.setEQ(eq); }
  void logRatesIfCapturing(double fileRate) override;

  bool ensureEngineRunning() override;
  double outputQuantumSeconds() const override { return engine_.outputQuantumSeconds(); }
  double hostSeconds() const override;
  std::optional<double> deviceSeconds() const override;
  void post(std::function<void()> work) override;
  std::unique_ptr<Timer> startRampTimer(std::function<void()> tick) override;

  EnginePlayerChain& chain() { return chain_; }

 private:
  AudioEngine& engine_;
  EnginePlayerChain chain_;
};
