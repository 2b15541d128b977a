#pragma once
// The streaming audition of a remote sound, played outside the audio engine. This build has no
// streaming player, so `player` stays empty and stopping reports 0. Main thread only.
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

  static StreamingAudition& shared();

  std::unique_ptr<Player> player;
  std::optional<std::string> activePath;

  // With a path: nothing (0) unless it is the active path. Otherwise pauses and drops the player,
  // clears the active path and returns where it was (0 without a player or a finite time).
  double stop(const std::optional<std::string>& ifPath = std::nullopt);
};
