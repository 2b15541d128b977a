#include <gtest/gtest.h>

#include <thread>

#include "render/SeamChainStage.h"
#include "support/AudioFixtures.h"
#include "support/TempFolder.h"

// The seamless renderers' seam stage runs the loop-seam chain: nothing while the chain is left
// out or inactive, the seam render with its built-in delay once a slot is set.
TEST(SeamChainStage, RunsTheSeamChainWhenActive) {
  TempFolder folder;
  std::string loop = folder.file("loop.wav");
  AudioFixtures::write(loop, AudioFixtures::testSignal(2, 8000), 8000);
  SeamFXChain::Services services;
  services.remapEditors = [](const SeamFXChain::Mapping&) {};
  SeamFXChain chain(folder.file("seam-fx-chain.json"), services);
  SeamChainStage stage(chain);
  auto process = [&](bool useChain) {
    std::string out;
    std::thread([&] { out = stage.process(loop, 0.05, useChain); }).join();
    return out;
  };
  EXPECT_EQ(process(true), loop) << "no slots";
  chain.setSlots({"61756678.64656c79.6170706c"});
  EXPECT_EQ(process(false), loop) << "chain left out";
  std::string rendered = process(true);
  ASSERT_NE(rendered, loop);
  auto data = AudioFixtures::readAll(rendered);
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(data[0].size(), 8000u);
}
