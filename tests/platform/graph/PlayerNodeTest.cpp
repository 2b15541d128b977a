// The player driven block by block with an event queue that refuses posts, as a full queue does.
#include "platform/graph/PlayerNode.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Refuses every post while `full`; runs the accepted handlers on drain().
struct FlakySink : RenderEventSink {
  bool full = false;
  std::vector<std::pair<void (*)(void*), void*>> posted;
  bool post(void (*handler)(void*), void* payload) override {
    if (full) return false;
    posted.push_back({handler, payload});
    return true;
  }
  void drain() {
    auto list = std::move(posted);
    posted.clear();
    for (auto& [handler, payload] : list) handler(payload);
  }
};

struct Renderer {
  FlakySink sink;
  RenderContext context;
  std::vector<float> left = std::vector<float>(256), right = std::vector<float>(256);
  float* out[2] = {left.data(), right.data()};
  void block(PlayerNode& player) {
    context.events = &sink;
    ++context.cycle;
    ProcessArgs args;
    args.context = &context;
    args.output = out;
    args.outputChannels = 2;
    args.frames = 256;
    args.sampleRate = 48000;
    player.process(args);
  }
};

std::shared_ptr<PcmBuffer> buffer(uint32_t frames) {
  auto b = std::make_shared<PcmBuffer>(AudioFormat::standard(48000, 2), frames);
  b->setFrameLength(frames);
  return b;
}

}  // namespace

TEST(PlayerNode, CompletionsRefusedByAFullEventQueueArriveLater) {
  struct Case {
    const char* name;
    uint32_t playedBlocks;  // before the stop: 0 leaves both queued, 3 has both played
  };
  const Case cases[] = {{"queued items flushed by stop", 0}, {"played items flushed by stop", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int completions = 0;
    {
      PlayerNode player;
      Renderer r;
      for (int i = 0; i < 2; ++i) player.scheduleBuffer(buffer(256), [&completions] { ++completions; });
      player.play();
      r.sink.full = true;
      for (uint32_t b = 0; b < c.playedBlocks; ++b) r.block(player);
      player.stop();
      r.block(player);
      EXPECT_EQ(completions, 0);
      r.sink.full = false;
      r.block(player);
      r.sink.drain();
      EXPECT_EQ(completions, 2);
    }
    EXPECT_EQ(completions, 2);
  }
}

// Players told one start time begin in one block, however far apart they were told.
TEST(PlayerNode, PlayAtStartsWithTheFirstBlockFromThatTime) {
  Renderer r;
  auto ones = buffer(1024);
  for (uint32_t c = 0; c < 2; ++c) std::fill(ones->channel(c), ones->channel(c) + 1024, 1.0f);
  PlayerNode early, late;
  early.scheduleBuffer(ones);
  late.scheduleBuffer(ones);
  early.playAt(10.0);
  r.context.hostSeconds = 9.9;
  r.block(early);
  EXPECT_EQ(r.left[0], 0.0f);
  late.playAt(10.0);
  r.context.hostSeconds = 9.99;
  r.block(early);
  r.block(late);
  EXPECT_EQ(r.left[0], 0.0f);
  EXPECT_FALSE(early.playerTime(*early.lastRenderTime())->sampleTime > 0);
  r.context.hostSeconds = 10.0;
  for (PlayerNode* player : {&early, &late}) {
    r.block(*player);
    EXPECT_EQ(r.left[0], 1.0f);
    EXPECT_EQ(player->playerTime(*player->lastRenderTime())->sampleTime, 0);
  }
}
