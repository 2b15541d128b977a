#include "fx/FXChain.h"

#include "audio/AudioEngine.h"
#include "audio/EnginePlayerChain.h"
#include "platform/graph/PlayerNode.h"
#include "support/EngineFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(FXChain, WetLevelLaw) {
  FXChain chain;
  chain.isEngaged = true;
  struct Step {
    double target, expected;
  } steps[] = {{1, 0.35}, {1, 0.5775}, {1, 0.725375}};
  for (const auto& s : steps) {
    chain.tickWet(s.target);
    EXPECT_NEAR(chain.currentWet, s.expected, 1e-12);
  }
  for (int i = 3; i < 16; ++i) chain.tickWet(1);
  EXPECT_NEAR(chain.currentWet, 0.99898, 1e-5);
  EXPECT_LT(chain.currentWet, 1.0);
  chain.tickWet(1);
  EXPECT_EQ(chain.currentWet, 1.0) << "snaps on the 17th step";

  FXChain clamped;
  clamped.isEngaged = true;
  clamped.tickWet(2.0);
  EXPECT_NEAR(clamped.currentWet, 0.35, 1e-12) << "2.0 behaves as 1.0";
  clamped.tickWet(std::nan(""));
  EXPECT_NEAR(clamped.currentWet, 0.35 * 0.65, 1e-12) << "not a number behaves as 0";

  FXChain off;
  off.currentWet = 0.8;
  for (int i = 0; i < 40; ++i) off.tickWet(1);
  EXPECT_EQ(off.currentWet, 0.0) << "not engaged: 0 whatever the target";
}

TEST(FXChain, WithoutUnitsOutputEqualsInputAtEveryWetLevel) {
  auto graph = EngineFixtures::offlineGraph(48000, 2, 512);
  FXChain chain;
  auto player = std::make_shared<PlayerNode>();
  graph->attach(player);
  chain.connectSourceNode(player, *graph, AudioFormat::standard(48000, 2));
  ASSERT_TRUE(chain.fxInputMixer && chain.dryMixer && chain.wetMixer);
  EXPECT_EQ(chain.dryMixer->outputVolume(), 1.0f);
  EXPECT_EQ(chain.wetMixer->outputVolume(), 0.0f);
  std::string error;
  ASSERT_TRUE(graph->start(&error)) << error;
  chain.isEngaged = true;
  for (double wet : {0.0, 0.35, 1.0}) {
    chain.currentWet = wet;
    chain.tickWet(wet);
    player->scheduleBuffer(EngineFixtures::constant(48000, 2, 2048, 0.25f));
    player->play();
    auto out = EngineFixtures::render(*graph, 1024);
    ASSERT_FALSE(out.empty());
    EXPECT_NEAR(out[0][512], 0.25f, 1e-5) << "wet " << wet;
    player->stop();
  }
  EXPECT_EQ(FXChain::canonicalFormat(*graph), AudioFormat::standard(48000, 2));
}

TEST(FXChain, EveryEnginePlayerGoesThroughTheChainInput) {
  AudioGraph::Options options;
  options.useDevices = false;
  AudioEngine engine(options);
  FXChain chain;
  chain.attachTo(engine);
  std::vector<std::unique_ptr<EnginePlayerChain>> players;
  for (uint32_t channels : {2u, 2u, 6u}) {
    players.push_back(std::make_unique<EnginePlayerChain>(engine, AudioFormat::standard(44100, channels)));
    ASSERT_TRUE(chain.fxInputMixer);
    EXPECT_EQ(engine.sharedEngine().nextAvailableInputBus(chain.fxInputMixer), players.size())
        << "player " << players.size();
  }
}
