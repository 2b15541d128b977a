#pragma once
// A remote sound played by the engine's own player while it downloads, so effects and the meter
// act on it as on a local one: libcurl writes a new file in the cache that the player reads as
// it grows. Pausing cancels the transfer and removes the file. Main thread only.
#include "audio/EngineAudioPlayer.h"
#include "audition/StreamingAudition.h"
#include "platform/net/HttpFetch.h"
#include "platform/queues/MainQueue.h"

#include <functional>
#include <memory>
#include <string>

class AudioEngine;

class StreamedPreview final : public StreamingAudition::Player {
 public:
  // Bytes of the file that must be in before the player opens it: its header and a first stretch.
  static constexpr int64_t startBytes = 65536;

  // Starts the transfer of url into a new file in folder (named after the address's extension);
  // playback starts from the main queue once the first bytes are in.
  StreamedPreview(const HttpFetch::Policy& policy, const std::string& folder, const std::string& url, float volume,
                  EngineAudioPlayer::NodeFactory nodes);
  ~StreamedPreview() override;
  // Makes the streamed audition play this way, on the engine the function gives when it plays.
  static void install(StreamingAudition& audition, std::function<AudioEngine&()> engine,
                      const HttpFetch::Policy& policy, const std::string& folder);

  double currentTime() const override;
  void pause() override;
  void setVolume(float volume) override;

  bool isPlaying() const { return player_ != nullptr; }
  // Why the stream plays nothing; empty while it plays or waits for its first bytes.
  const std::string& error() const { return error_; }
  const std::string& file() const { return file_; }

 private:
  struct Transfer;
  void begin();
  void fail(const std::string& why);

  std::shared_ptr<Transfer> transfer_;
  std::string file_;
  float volume_;
  EngineAudioPlayer::NodeFactory nodes_;
  std::unique_ptr<EngineAudioPlayer> player_;
  std::string error_;
  std::shared_ptr<StreamedPreview*> alive_;
};
