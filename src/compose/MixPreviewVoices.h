#pragma once
// The preview's voices on an audio engine (the application's shared one), each a player through
// the live effect chain. A clip that begins later is preceded by silence on its own player, and
// all players of one start begin in one render cycle, so every clip keeps its sample position.
// Volume is the player's; pan is the balance of the mixer input the player feeds. Main thread.
#include "compose/MixPreviewPlayer.h"
#include "platform/media/AudioFileReader.h"

#include <map>
#include <memory>
#include <string>

class AudioEngine;
class PlayerNode;

class MixPreviewVoices : public MixPreviewPlayer::Engine {
 public:
  explicit MixPreviewVoices(AudioEngine& engine) : engine_(engine) {}
  ~MixPreviewVoices() override;

  void makeReady() override;
  std::optional<MixPreviewPlayer::FileInfo> open(const std::string& path) override;
  int attach(const std::string& path, int64_t firstFrame, int64_t frames, double volume, double pan,
             double delaySeconds) override;
  void start(const std::vector<int>& voices, double startHostSeconds) override;
  void setLevels(int voice, double volume, double pan) override;
  void detach(int voice) override;

  size_t voiceCount() const { return nodes_.size(); }

 private:
  AudioEngine& engine_;
  // The reader of the last open(), handed to an attach() of the same path.
  std::unique_ptr<AudioFileReader> opened_;
  std::string openedPath_;
  std::map<int, std::shared_ptr<PlayerNode>> nodes_;
  int next_ = 1;
};
