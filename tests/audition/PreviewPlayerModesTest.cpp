// The audition player's loop modes over fake player nodes: each engine player gets a node whose
// clock the test moves, while the loop files render for real in the background.
#include "audition/PreviewPlayer.h"

#include "audio/FakePlayerNode.h"
#include "platform/queues/MainQueue.h"
#include "support/AudioFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Files are written and expected frames computed at this one rate, so a position in seconds times
// it is a frame number: 2.5 s is frame 120000.
constexpr double rate = 48000;
using Kind = LoopMode::Kind;

AudioGraph::Options nullDevice() {
  AudioGraph::Options options;
  options.useDevices = false;
  return options;
}

class PreviewPlayerModes : public ::testing::Test {
 protected:
  // Both files last 3 s, 144000 frames. The 1.0 to 1.5 region, the seek to 2.5 and the whole-file
  // loop ending at 3.0 depend on that length.
  PreviewPlayerModes() {
    source = folder.path() + "/source.wav";
    AudioFixtures::write(source, AudioFixtures::testSignal(1, uint32_t(3 * rate)), rate);
    reversed = folder.path() + "/reversed.wav";
    AudioFixtures::write(reversed, AudioFixtures::testSignal(1, uint32_t(3 * rate), 7), rate);
  }

  // Each engine player's node, in the order they were made.
  EngineAudioPlayer::NodeFactory factory() {
    // The test and the node share one state, so a test can still move the clock of a node whose
    // player has been replaced. Index 0 is the player made by the load, and later swaps append.
    return [this](const AudioFormat&) {
      nodes.push_back(std::make_shared<FakeNodeState>());
      return std::make_unique<FakePlayerNode>(nodes.back());
    };
  }

  // Lets background renders land and every node's ramp timer and queued work run out.
  void settle(PreviewPlayer& p) {
    // Renders come first, because a swap to a rendered file can only begin once the file exists. A
    // failed assertion here leaves settle, not the test that called it.
    ASSERT_TRUE(MainQueue::runUntil([&] { return !p.renderPending(); }, 30));
    MainQueue::runFor(0.02);
    // Goes by index and reads the size on each pass: if a callback makes another player, the
    // vector may reallocate, and the new node still gets its turn.
    for (size_t i = 0; i < nodes.size(); ++i) {
      nodes[i]->advance(0.5);
      nodes[i]->drain();
    }
    // Runs on real time, unlike the node clocks above, and 50 ms past the retire delay so that a
    // timer of that length has fired.
    MainQueue::runFor(PreviewPlayer::retireDelaySeconds + 0.05);
  }

  // The loop call with the arguments the tests vary.
  static void loop(PreviewPlayer& p, std::optional<double> s, std::optional<double> e, bool allowArm, bool reverse,
                   bool seamRendered) {
    // Fields not named here, cycles among them, keep their defaults.
    p.setLoop({.enabled = true,
               .regionStart = s,
               .regionEnd = e,
               .allowArm = allowArm,
               .reverse = reverse,
               .seamRendered = seamRendered});
  }

  // Members are destroyed in reverse order: the engine goes first and the folder with its files
  // last. The players are locals of the test bodies, so they are gone before any of these.
  TempFolder folder;
  std::string source, reversed;
  std::vector<std::shared_ptr<FakeNodeState>> nodes;
  AudioEngine engine{nullDevice()};
};

}  // namespace

TEST_F(PreviewPlayerModes, EachLoopRequestReachesItsModeAndLeavesBackToOff) {
  struct Case {
    const char* name;
    std::optional<double> start, end;
    bool reverse, seamRendered;
    LoopMode expected;
    bool newPlayer;  // a rendered file needs an engine player of its own
  } cases[] = {
      {"plain region plays in place", 1.0, 1.5, false, false, LoopMode::region(1.0, 1.5), false},
      {"seam-rendered region", 1.0, 1.5, false, true, LoopMode::seamlessRegion(1.0, 1.5, false, 0, false), true},
      {"reverse region", 1.0, 1.5, true, false, LoopMode::reverseRegion(1.0, 1.5, 0), true},
      {"no region loops the whole file", std::nullopt, std::nullopt, false, true,
       LoopMode::seamlessRegion(0, 3.0, false, 0, false), true},
  };
  for (const auto& c : cases) {
    // The previous case's player went out of scope with its iteration, so its nodes can be dropped
    // and index 0 means this case's first player again.
    nodes.clear();
    PreviewPlayer p(engine, factory());
    ASSERT_TRUE(p.load(source, true)) << c.name;
    // Puts the play head inside 1.0 to 1.5, so the region cases can engage at once.
    p.seek(1.2);
    settle(p);
    // Kept for its address only. After a swap the player behind it may be gone, so it must not be
    // dereferenced.
    const EngineAudioPlayer* before = p.player.get();
    loop(p, c.start, c.end, false, c.reverse, c.seamRendered);
    settle(p);
    EXPECT_EQ(p.loopMode.kind, c.expected.kind) << c.name;
    EXPECT_DOUBLE_EQ(p.loopMode.start, c.expected.start) << c.name;
    EXPECT_DOUBLE_EQ(p.loopMode.end, c.expected.end) << c.name;
    EXPECT_EQ(p.player.get() != before, c.newPlayer) << c.name;
    EXPECT_TRUE(p.isPlaying()) << c.name << ": a loop asked for without arming plays";
    EXPECT_TRUE(p.player->loopRegionFrames()) << c.name;

    const EngineAudioPlayer* looping = p.player.get();
    // A default request means no loop.
    p.setLoop({});
    settle(p);
    EXPECT_EQ(p.loopMode.kind, Kind::off) << c.name;
    EXPECT_FALSE(p.player->loopRegionFrames()) << c.name;
    // The same flag serves both directions: a region played in place keeps its player throughout,
    // while a rendered one swaps in going on and swaps back going off.
    EXPECT_EQ(p.player.get() != looping, c.newPlayer) << c.name << ": back to the source file";
    EXPECT_TRUE(p.isPlaying()) << c.name;
  }
}

// A new engine player starts only once the one it replaces has ramped out.
TEST_F(PreviewPlayerModes, SwappedInPlayerStartsAfterTheOldOneRampedOut) {
  PreviewPlayer p(engine, factory());
  ASSERT_TRUE(p.load(source, true));
  p.seek(1.2);
  loop(p, 1.0, 1.5, false, false, true);
  // settle() would not do here: it moves every node's clock by 0.5 s and would finish the ramp
  // this test looks into.
  ASSERT_TRUE(MainQueue::runUntil([&] { return !p.renderPending(); }, 30));
  MainQueue::runFor(0.02);
  ASSERT_EQ(nodes.size(), 2u);
  // References into the vector, valid only while no further player is made; the size check above
  // fixes the count at two.
  auto& old = nodes[0];
  auto& next = nodes[1];
  EXPECT_TRUE(old->playing) << "still ramping";
  EXPECT_FALSE(next->playing);
  EXPECT_TRUE(p.isPlaying()) << "a pending swap counts as playing";
  old->advance(0.05);
  EXPECT_FALSE(next->playing) << "halfway down the ramp";
  EXPECT_LT(old->volume, 1.0f);
  // The old node's clock has now moved 0.25 s in all, which is past the end of the ramp.
  old->advance(0.2);
  EXPECT_FALSE(old->playing);
  EXPECT_FALSE(next->playing) << "the old chain's output drains first";
  // The drain is timed on the main queue and not on a node's clock, so advancing nodes would not
  // start the next player.
  MainQueue::runFor(PreviewPlayer::swapDrainSeconds + 0.05);
  EXPECT_TRUE(next->playing);
  EXPECT_FALSE(next->queued.empty());
}

TEST_F(PreviewPlayerModes, ArmedLoopWaitsUntilThePlayHeadReachesIt) {
  struct Case {
    const char* name;
    bool reverse;
    double position;
    bool engages;
    Kind kind;
  } cases[] = {
      {"before the region", false, 0.5, false, Kind::off},
      {"inside the region", false, 1.2, true, Kind::seamlessRegion},
      {"at its end", false, 1.5, true, Kind::seamlessRegion},
      {"reverse, before the region", true, 0.5, false, Kind::off},
      {"reverse, inside the region", true, 1.2, true, Kind::reverseRegion},
  };
  for (const auto& c : cases) {
    nodes.clear();
    PreviewPlayer p(engine, factory());
    ASSERT_TRUE(p.load(source, true)) << c.name;
    // A forward case asks for the rendered seam and a reverse case does not, which gives
    // seamlessRegion and reverseRegion in turn.
    loop(p, 1.0, 1.5, true, c.reverse, !c.reverse);
    ASSERT_TRUE(p.pendingLoopRegion) << c.name << ": the play head is before the region";
    EXPECT_EQ(p.loopMode.kind, Kind::off) << c.name;
    // The position is handed in directly, so playback need not get there.
    p.checkPendingLoopArm(c.position);
    settle(p);
    EXPECT_EQ(p.pendingLoopRegion.has_value(), !c.engages) << c.name;
    EXPECT_EQ(p.loopMode.kind, c.kind) << c.name;
    if (c.engages) {
      EXPECT_DOUBLE_EQ(p.loopMode.start, 1.0) << c.name;
      EXPECT_DOUBLE_EQ(p.loopMode.end, 1.5) << c.name;
    }
  }
}

// Leaving a rendered loop by a seek lands where the seek asked, with the loop armed again.
TEST_F(PreviewPlayerModes, SeekOutOfARenderedLoopGoesWhereAsked) {
  struct Case {
    const char* name;
    bool reverse;
    double target;
  } cases[] = {
      {"past a seamless loop", false, 2.5},
      {"before a reverse loop", true, 0.3},
      {"past a reverse loop", true, 2.5},
  };
  for (const auto& c : cases) {
    nodes.clear();
    PreviewPlayer p(engine, factory());
    ASSERT_TRUE(p.load(source, true)) << c.name;
    p.seek(1.2);
    loop(p, 1.0, 1.5, false, c.reverse, !c.reverse);
    settle(p);
    ASSERT_EQ(p.loopMode.kind, c.reverse ? Kind::reverseRegion : Kind::seamlessRegion) << c.name;
    p.seek(c.target);
    settle(p);
    // The sound plays on as a whole file while the region waits in pendingLoopRegion, with its
    // direction kept.
    EXPECT_EQ(p.loopMode.kind, Kind::wholeFile) << c.name;
    ASSERT_TRUE(p.pendingLoopRegion) << c.name;
    EXPECT_EQ(p.pendingLoopRegion->reverse, c.reverse) << c.name;
    ASSERT_FALSE(p.player->schedule().chunkLog.empty()) << c.name << ": the new player plays";
    // The first chunk scheduled tells where the new player began, in source frames: 2.5 s gives
    // 120000 and 0.3 s gives 14400. A start at the old loop position would show here even if the
    // play head were corrected later.
    EXPECT_EQ(p.player->schedule().chunkLog.front().fileStart, int64_t(c.target * rate)) << c.name;
    EXPECT_NEAR(p.currentPosition(), c.target, 1.0 / rate) << c.name;
  }
}

// Reversing the sound keeps the kind of loop that was on, not a plainer one.
TEST_F(PreviewPlayerModes, ReversingKeepsTheLoopMode) {
  struct Case {
    const char* name;
    bool reverse, seamRendered;
    Kind kind;
  } cases[] = {
      {"plain region", false, false, Kind::region},
      {"seam-rendered region", false, true, Kind::seamlessRegion},
      {"reverse region", true, false, Kind::reverseRegion},
  };
  for (const auto& c : cases) {
    nodes.clear();
    PreviewPlayer p(engine, factory());
    ASSERT_TRUE(p.load(source, true)) << c.name;
    p.seek(1.2);
    loop(p, 1.0, 1.5, false, c.reverse, c.seamRendered);
    settle(p);
    ASSERT_EQ(p.loopMode.kind, c.kind) << c.name;
    // The reversed file is ready made, so it becomes currentURL while sourceURL goes on naming the
    // original.
    ASSERT_TRUE(p.setReversed(true, false, reversed)) << c.name;
    settle(p);
    EXPECT_TRUE(p.reverseActive) << c.name;
    EXPECT_EQ(p.currentURL, reversed) << c.name;
    EXPECT_EQ(p.sourceURL, source) << c.name;
    EXPECT_EQ(p.loopMode.kind, c.kind) << c.name;
    // The bounds are kept as numbers and not mirrored: in a 3 s file, mirroring 1.0 to 1.5 would
    // give 1.5 to 2.0.
    EXPECT_DOUBLE_EQ(p.loopMode.start, 1.0) << c.name;
    EXPECT_DOUBLE_EQ(p.loopMode.end, 1.5) << c.name;
  }
}

// Loading the sound again in a loop mode whose file is already rendered takes that file: no
// second render, and none on the loading thread.
TEST_F(PreviewPlayerModes, ReloadTakesTheRenderedLoopFile) {
  PreviewPlayer p(engine, factory());
  ASSERT_TRUE(p.load(source, true));
  loop(p, std::nullopt, std::nullopt, false, false, true);
  settle(p);
  ASSERT_EQ(p.loopMode.kind, Kind::seamlessRegion);
  std::string rendered = p.player->audioPath();
  // Guards the comparison below: if the loop played the source itself, an equal path after the
  // reload would prove nothing.
  ASSERT_NE(rendered, source);
  // No settle follows, so the checks see the state load() itself leaves: the mode is on, the
  // rendered file is in use and no render is pending.
  ASSERT_TRUE(p.load(source, true));
  EXPECT_EQ(p.loopMode.kind, Kind::seamlessRegion);
  EXPECT_EQ(p.player->audioPath(), rendered);
  EXPECT_FALSE(p.renderPending());
}
