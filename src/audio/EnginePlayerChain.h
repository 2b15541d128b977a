#pragma once
// An engine player's nodes in an audio graph: player → time-pitch → gain → six-band EQ →
// (downmix for more than two channels) → the live effect chain's input (or the main mixer). Built for one file
// format; releasing it stops the player and removes exactly its own nodes. Main thread.
#include "audio/PlayerNodeControl.h"
#include "platform/AudioGraph.h"
#include "platform/EqNode.h"
#include "platform/MainQueue.h"
#include "platform/PlayerNode.h"
#include "platform/TimePitchNode.h"

#include <functional>
#include <memory>

class EnginePlayerChain : public PlayerNodeControl {
 public:
  // Connects the chain's last node to the effect chain's input (or the main mixer).
  using ConnectSource =
      std::function<void(const std::shared_ptr<AudioNode>& source, AudioGraph& engine, const AudioFormat& format)>;
  // keepPitchActive: the time-pitch node stays in the path at 0 cents.
  EnginePlayerChain(AudioGraph& engine, const AudioFormat& playbackFormat, const ConnectSource& connect,
                    bool keepPitchActive = false);
  ~EnginePlayerChain() override;

  void play() override { player_->play(); }
  void pause() override { player_->pause(); }
  void stop() override { player_->stop(); }
  bool isPlaying() const override { return player_->isPlaying(); }
  void setVolume(float volume) override { player_->setVolume(volume); }
  float volume() const override { return player_->volume(); }
  void scheduleSegment(const AudioFileReader& file, int64_t startFrame, uint32_t frames,
                       Completion completion) override;
  void scheduleBuffer(std::shared_ptr<const PcmBuffer> buffer, Completion completion) override;
  std::optional<int64_t> renderedFrames() const override;

  void setPitch(double cents) override;
  void setGain(double db) override;
  void setEQ(const EQSettings& eq) override;

  bool ensureEngineRunning() override;
  double outputQuantumSeconds() const override;
  double hostSeconds() const override;
  void post(std::function<void()> work) override { MainQueue::async(std::move(work)); }
  std::unique_ptr<Timer> startRampTimer(std::function<void()> tick) override;

  const std::shared_ptr<PlayerNode>& playerNode() const { return player_; }

 private:
  AudioGraph& engine_;
  bool keepPitchActive_;
  std::shared_ptr<PlayerNode> player_;
  std::shared_ptr<TimePitchNode> timePitch_;
  std::shared_ptr<EqNode> normalize_;
  std::shared_ptr<EqNode> eq_;
  std::shared_ptr<MixerNode> downmix_;
};
