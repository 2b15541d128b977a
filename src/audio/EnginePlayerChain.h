#pragma once
// The nodes one engine player attaches to the shared engine: player -> time-pitch ->
// normalize (0-band EQ: the user's gain) -> six-band EQ -> [down-mix to stereo] -> chain
// input. Built by the constructor, removed by the destructor; main thread only.
#include "audio/AudioEngine.h"
#include "audio/EQNode.h"
#include "audio/EQSettings.h"
#include "platform/graph/PlayerNode.h"
#include "platform/graph/TimePitchNode.h"
#include "platform/media/AudioFileWriter.h"

#include <memory>
#include <mutex>

class EnginePlayerChain {
 public:
  // fileFormat: the processing format of the file the player plays.
  EnginePlayerChain(AudioEngine& engine, const AudioFormat& fileFormat);
  ~EnginePlayerChain();
  EnginePlayerChain(const EnginePlayerChain&) = delete;
  EnginePlayerChain& operator=(const EnginePlayerChain&) = delete;

  const std::shared_ptr<PlayerNode>& playerNode() const { return playerNode_; }
  const std::shared_ptr<TimePitchNode>& timePitchNode() const { return timePitchNode_; }
  const std::shared_ptr<EQNode>& normalizeNode() const { return normalizeNode_; }
  const std::shared_ptr<EQNode>& eqNode() const { return eqNode_; }
  const std::shared_ptr<MixerNode>& downmixNode() const { return downmixNode_; }
  const AudioFormat& playbackFormat() const { return playbackFormat_; }

  // Bypassed exactly at 0 cents (unless the engine keeps the pitch node active).
  void setPitch(float cents);
  // Clamped to -96 ... 24 dB; bypassed exactly at 0 dB.
  void setGain(double db);
  void setEQ(const EQSettings& settings);

  // A 4096-frame tap on the time-pitch node's output (postPitch) or the player's.
  void installDebugTapTimed(bool postPitch, TapBlock block);

 private:
  void installEnvironmentTapIfRequested();

  AudioEngine& engine_;
  AudioFormat playbackFormat_;
  std::shared_ptr<PlayerNode> playerNode_ = std::make_shared<PlayerNode>();
  std::shared_ptr<TimePitchNode> timePitchNode_ = std::make_shared<TimePitchNode>();
  std::shared_ptr<EQNode> normalizeNode_ = std::make_shared<EQNode>(0);
  std::shared_ptr<EQNode> eqNode_ = std::make_shared<EQNode>(6);
  std::shared_ptr<MixerNode> downmixNode_;
  std::shared_ptr<AudioFileWriter> tapFile_;
};
