/*
 * Holds one streamed player at a time; stopping it yields its position in seconds.
 */
#include "audition/StreamingAudition.h"

#include <cmath>

double StreamingAudition::stop(const std::optional<std::string>& ifPath) {
  // A stop naming another path changes nothing and returns 0.
  if (ifPath && (!activePath || *activePath != *ifPath)) return 0;
  double seconds = 0;
  if (player) {
    seconds = player->currentTime();
    player->pause();
    player.reset();
  }
  activePath.reset();
  if (!std::isfinite(seconds) || seconds < 0) return 0;
  return seconds;
}

void StreamingAudition::start(const std::string& url, const std::string& path, float volume) {
  // Without a path, this ends the previous sound whatever it was.
  stop();
  if (makePlayer) player = makePlayer(url, volume);
  activePath = path;
}
