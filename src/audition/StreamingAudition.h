#pragma once
// The streaming audition of a remote sound while its preview file downloads. The player comes
// from makePlayer (the application's plays through the engine); without one the stream stays
// silent and stopping reports 0. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

class StreamingAudition {
 public:
  class Player {
   public:
    virtual ~Player() = default;
    virtual double currentTime() const = 0;
    virtual void pause() = 0;
    virtual void setVolume(float volume) = 0;
  };

  // Starts playing a remote address at once (it may stall); none when it cannot be played.
  std::function<std::unique_ptr<Player>(const std::string& url, float volume)> makePlayer;

  std::unique_ptr<Player> player;
  std::optional<std::string> activePath;

  // With a path: nothing (0) unless it is the active path. Otherwise pauses and drops the player,
  // clears the active path and returns where it was (0 without a player or a finite time).
  double stop(const std::optional<std::string>& ifPath = std::nullopt);
  // Stops any stream, then plays url for path at the volume.
  void start(const std::string& url, const std::string& path, float volume);
};
