#include "audio/EngineAudioPlayer.h"
#include "audio/EnginePlayerChain.h"

#include "platform/MainQueue.h"
#include "support/AudioFixtures.h"
#include "support/EngineFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

// The engine player on real nodes in an offline graph: what is heard and what is reported.
TEST(EnginePlayerChain, PlaysTheFileAndReportsThePositionFromPlayedSamples) {
  TempFolder folder;
  std::string path = folder.path() + "/a.wav";
  AudioFixtures::write(path, AudioFixtures::constant(1, 48000, 0.5f), 48000);
  auto graph = EngineFixtures::offlineGraph(48000, 2, 512);
  std::string error;
  ASSERT_TRUE(graph->start(&error)) << error;
  auto player = EngineAudioPlayer::open(path, std::nullopt, 0, [&](const AudioFormat& format) {
    return std::make_unique<EnginePlayerChain>(*graph, format, nullptr);
  });
  ASSERT_TRUE(player->play(0.25));
  auto out = EngineFixtures::render(*graph, 4096);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0][0], 0.0f) << "the first chunk rises from silence";
  EXPECT_GT(out[0][2000], 0.2f);
  EXPECT_NEAR(player->currentTime(), 0.25 + (4096 - 512) / 48000.0, 0.02);

  // Play to the end: completions come back through the main queue and end the run.
  EngineFixtures::render(*graph, 48000);
  MainQueue::runUntil([&] { return !player->isPlaying(); }, 5);
  EXPECT_FALSE(player->isPlaying());
  EXPECT_DOUBLE_EQ(player->currentTime(), 1.0);
}
