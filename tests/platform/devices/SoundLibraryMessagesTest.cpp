// ALSA's and JACK's libraries print their errors on standard error (nine lines of ALSA's at a start
// without a sound card); once the devices have been listed they go to the system log instead.
#include "platform/devices/AudioDevices.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// What `action` writes on standard error.
template <typename Action>
std::string standardErrorOf(Action action) {
  std::fflush(stderr);
  FILE* capture = std::tmpfile();
  if (!capture) return "(no capture file)";
  int saved = dup(STDERR_FILENO);
  dup2(fileno(capture), STDERR_FILENO);
  action();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::rewind(capture);
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, capture)) > 0;) text.append(buffer, n);
  std::fclose(capture);
  return text;
}

// A card no machine has: ALSA reports the failed open in messages of its own.
void openMissingCard() {
  snd_pcm_t* pcm = nullptr;
  EXPECT_LT(snd_pcm_open(&pcm, "hw:CARD=TambrelixNoSuchCard", SND_PCM_STREAM_PLAYBACK, 0), 0);
}

// A server no machine runs: JACK reports the failed connection in messages of its own.
void openMissingServer() {
  jack_status_t status{};
  jack_client_t* client = jack_client_open("tambrelix-test", jack_options_t(JackNoStartServer | JackServerName),
                                           &status, "tambrelix-no-such-server");
  EXPECT_EQ(client, nullptr);
  if (client) jack_client_close(client);
}

TEST(SoundLibraryMessagesTest, ListingTheDevicesKeepsTheLibrariesMessagesOffStandardError) {
  static_cast<void>(AudioDevices::list());
  EXPECT_EQ(standardErrorOf(openMissingCard), "");
  EXPECT_EQ(standardErrorOf(openMissingServer), "");
  // With the libraries' own handlers the same calls print, so the quiet above is the routing's doing.
  auto alsaRouted = snd_lib_error;
  snd_lib_error_set_handler(nullptr);
  EXPECT_NE(standardErrorOf(openMissingCard).find("ALSA lib"), std::string::npos);
  snd_lib_error_set_handler(alsaRouted);
}

}  // namespace
