/*
 * Checks what the player keeps when a load fails, how its setters limit their values, and that
 * transport calls on an empty player are harmless to its state. The players are built without a
 * node factory, on an engine that opens no device, and neither test starts playback.
 */
#include "audition/PreviewPlayer.h"

#include "support/AudioFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace {
AudioGraph::Options withoutDevices() {
  AudioGraph::Options options;
  options.useDevices = false;
  return options;
}
}  // namespace

// A file that does not open leaves the loaded sound, its path and its loop as they were.
TEST(PreviewPlayer, FailedLoadKeepsThePreviousSound) {
  TempFolder folder;
  std::string good = folder.path() + "/good.wav";
  AudioFixtures::write(good, AudioFixtures::constant(1, 48000, 0.1f), 48000);
  AudioEngine engine(withoutDevices());
  PreviewPlayer player(engine);
  ASSERT_TRUE(player.load(good, false));
  player.setLoop({.enabled = true, .regionStart = 0.2, .regionEnd = 0.6});
  player.setFade(0.1, 0.1, 0, 0);
  EXPECT_FALSE(player.load(folder.path() + "/missing.wav", false));
  EXPECT_EQ(player.currentURL, good);
  EXPECT_EQ(player.sourceURL, good);
  // With no rendered seam asked for, the loop is the plain region kind, so the whole mode can be
  // compared at once.
  EXPECT_EQ(player.loopMode, LoopMode::region(0.2, 0.6));
  EXPECT_DOUBLE_EQ(player.fadeInSeconds, 0.1);
  ASSERT_TRUE(player.player);
  EXPECT_EQ(player.player->audioPath(), good);
}

TEST(PreviewPlayer, SettersClampTheirValues) {
  AudioEngine engine(withoutDevices());
  PreviewPlayer player(engine);
  // Row i belongs with gains[i] and volumes[i]. Row 0 sends pitch 3000, gain 30 and volume 1.5 and
  // expects 2400, 24 and 1.0; row 1 sends -5000, -120 and -1 and expects -2400, -96 and 0.
  struct Case {
    double in, pitch, gain;
    float volume;
  } cases[] = {{3000, 2400, 24, 1.0f}, {-5000, -2400, -96, 0.0f}};
  float volumes[] = {1.5f, -1.0f};
  double gains[] = {30, -120};
  for (size_t i = 0; i < 2; ++i) {
    player.setPitch(cases[i].in);
    player.setGain(gains[i]);
    player.setVolume(volumes[i]);
    EXPECT_EQ(player.pitchCents, cases[i].pitch);
    EXPECT_EQ(player.gainDb, cases[i].gain);
    EXPECT_EQ(player.baseVolume, cases[i].volume);
  }
  // An empty player takes transport and loop calls without playing or gaining a duration.
  player.pause();
  player.resume();
  player.seek(2);
  player.setLoop(
      {.enabled = true, .regionStart = 1, .regionEnd = 2, .reverse = true, .seamRendered = true, .cycles = 3});
  player.unload();
  // Unloading twice in a row must be harmless.
  player.unload();
  EXPECT_FALSE(player.isPlaying());
  EXPECT_EQ(player.sourceDuration(), 0);
}
