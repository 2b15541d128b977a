/*
 * Drives the chunk scheduler with no audio behind it, comparing the plans it hands out and the
 * positions it reports. A test sets the region, seam, stop or swap fields first, then calls
 * startRun, then pulls plans with enqueueChunk and reports playback through chunkFinished with the
 * current generation. Timeline frames count from the start of the run, and chunkLog maps them back
 * to source positions. The fill and playFor helpers stand in for the player's start and completion
 * handling.
 */
#include "audio/ChunkScheduler.h"

#include <gtest/gtest.h>

#include <cmath>

#include <vector>

namespace {

constexpr double kSchedulerRate = 44100;

// Queues everything the scheduler offers up to six chunks, like a start does.
std::vector<ChunkPlan> fill(ChunkScheduler& s) {
  std::vector<ChunkPlan> plans;
  while (s.chunksInFlight < ChunkScheduler::maxChunksInFlight) {
    auto plan = s.enqueueChunk();
    // A run with an end, such as a stop position or a lap budget, can run out before six chunks
    // are in flight.
    if (!plan) break;
    plans.push_back(*plan);
  }
  return plans;
}

// A fake node clock: plays the log in order, reporting each chunk played back once its frames
// have been rendered, and refills the way the player's completion does.
std::vector<ChunkPlan> playFor(ChunkScheduler& s, int64_t& rendered, int64_t frames) {
  std::vector<ChunkPlan> plans;
  int64_t target = rendered + frames;
  // Only chunks that end at or before the target count as played. The loop moves on because
  // chunkFinished drops the front log entry and fill appends new ones at the back.
  while (!s.chunkLog.empty() && s.chunkLog.front().timelineStart + s.chunkLog.front().count <= target) {
    rendered = s.chunkLog.front().timelineStart + s.chunkLog.front().count;
    s.chunkFinished(s.scheduleGeneration);
    for (auto& p : fill(s)) plans.push_back(p);
  }
  // The clock reaches the target even when the front chunk is only partly rendered or the log has
  // run empty.
  rendered = target;
  return plans;
}

ChunkPlan segment(int64_t fileStart, int64_t count, bool declick = false) {
  ChunkPlan p;
  p.fileStart = fileStart;
  p.count = count;
  p.declick = declick;
  return p;
}

// seamOffset is how far into the seam the portion begins: starting 300 frames into a 2000-frame
// seam gives offset 300 and count 1700.
ChunkPlan seam(int64_t fileStart, int64_t count, int64_t offset) {
  ChunkPlan p;
  p.kind = ChunkPlan::Kind::seamPortion;
  p.fileStart = fileStart;
  p.count = count;
  p.seamOffset = offset;
  return p;
}

}  // namespace

TEST(ChunkScheduler, ChunkLengthFollowsTheRate) {
  // A chunk lasts 0.15 s: 44100 × 0.15 = 6615 and 48000 × 0.15 = 7200.
  EXPECT_EQ(ChunkScheduler(44100, 1, 0).chunkFrames(), 6615);
  EXPECT_EQ(ChunkScheduler(48000, 1, 0).chunkFrames(), 7200);
}

TEST(ChunkScheduler, StartFrameIsClampedAndWrapsPastTheEnd) {
  struct Case {
    const char* name;
    int64_t audioFrames;
    std::optional<LoopRegionFrames> region;
    double seconds;
    std::optional<int64_t> expected;
  } cases[] = {
      {"inside", 44100, std::nullopt, 0.5, 22050},
      {"negative", 44100, std::nullopt, -3, 0},
      {"at the end restarts at 0", 44100, std::nullopt, 1.0, 0},
      {"past the end restarts at 0", 44100, std::nullopt, 7.0, 0},
      {"past the end restarts at the loop start", 44100, LoopRegionFrames{1000, 2000}, 9.0, 1000},
      {"not a number", 44100, std::nullopt, std::nan(""), 0},
      {"empty file", 0, std::nullopt, 0, std::nullopt},
  };
  // At 44100 Hz, 0.5 s is frame 22050. A start at 1.0 s is frame 44100, equal to the length and so
  // already past the last frame; it wraps to 0, or to the region start when there is a region.
  // Only the empty file has no start frame at all.
  for (const auto& c : cases) {
    ChunkScheduler s(kSchedulerRate, c.audioFrames, 0);
    s.loopRegion = c.region;
    EXPECT_EQ(s.startFrameFor(c.seconds), c.expected) << c.name;
  }
}

TEST(ChunkScheduler, LeadInChunksStopAtItsEndAndPositionCountsIt) {
  ChunkScheduler s(kSchedulerRate, 3 * 44100, 44100);
  // The lead-in adds to the length: 3 s of file plus 44100 lead-in frames make 4 s.
  EXPECT_DOUBLE_EQ(s.duration(), 4.0);
  s.startRun(0);
  auto plans = fill(s);
  ASSERT_EQ(plans.size(), 6u);
  EXPECT_EQ(plans[0], segment(0, 6615, true));
  int64_t rendered = 0;
  auto more = playFor(s, rendered, 6615 * 6);
  // The seventh chunk ends exactly at the lead-in's end; the eighth starts in the file.
  ASSERT_GE(more.size(), 2u);
  // Six full chunks cover 39690 of the 44100 lead-in frames, so the seventh is cut to 4410 and no
  // chunk spans the join with the file.
  EXPECT_EQ(more[0], segment(6 * 6615, 44100 - 6 * 6615));
  EXPECT_EQ(more[1], segment(44100, 6615));
  // After 39690 frames the position is 0.9 s, still in the lead-in. The fallback of -1 can't be
  // mistaken for a real position, so a log that was wrongly empty would show.
  EXPECT_NEAR(s.positionSeconds(rendered, -1), double(6615 * 6) / kSchedulerRate, 1e-9);
}

TEST(ChunkScheduler, PositionMapsRenderedFramesThroughTheLog) {
  ChunkScheduler s(kSchedulerRate, 10 * 44100, 0);
  s.startRun(22050);
  fill(s);
  struct Case {
    const char* name;
    int64_t rendered;
    double expected;
  } cases[] = {
      {"not rendered yet: first chunk's start", 0, 0.5},
      {"inside the first chunk", 100, (22050 + 100) / kSchedulerRate},
      {"inside the third chunk", 2 * 6615 + 7, (22050 + 2 * 6615 + 7) / kSchedulerRate},
      {"past everything queued: end of the last chunk", 100 * 6615, (22050 + 6 * 6615) / kSchedulerRate},
  };
  // The third chunk starts at timeline frame 13230, so 13237 rendered frames map to source frame
  // 22050 + 13237 = 35287. Beyond the six queued chunks the position holds at 22050 + 39690 =
  // 61740, which is 1.4 s.
  for (const auto& c : cases) EXPECT_NEAR(s.positionSeconds(c.rendered, -1), c.expected, 1e-9) << c.name;

  ChunkScheduler empty(kSchedulerRate, 100, 0);
  EXPECT_EQ(empty.positionSeconds(5, 0.25), 0.25) << "empty log reports the fallback";
}

TEST(ChunkScheduler, SeamChunkStandsForTheRegionEndThenWrapsToStart) {
  const int64_t S = 10000, E = 30000, X = 2000;
  ChunkScheduler s(kSchedulerRate, 100000, 0);
  s.loopRegion = LoopRegionFrames{S, E};
  s.loopCrossfadeFrames = X;
  s.seamBufferFrames = X;
  s.startRun(S);
  auto plans = fill(s);
  // 18000 frames up to E − X: 6615, 6615, 4770, then the seam, then the next lap at S.
  ASSERT_GE(plans.size(), 5u);
  EXPECT_EQ(plans[0], segment(S, 6615, true));
  EXPECT_EQ(plans[2], segment(S + 2 * 6615, E - X - (S + 2 * 6615)));
  EXPECT_EQ(plans[3], seam(E - X, X, 0));
  EXPECT_EQ(plans[4], segment(S, 6615));
  // The lap is counted when its wrap is queued, not when it is heard: nothing has been rendered
  // yet.
  EXPECT_EQ(s.lapsCompleted, 1);

  int64_t seamStart = s.chunkLog[3].timelineStart;
  // The seam takes the place of the region's last X frames, so a lap still lasts E − S = 20000
  // frames. Within it the position goes on through the tail, here to frame 28500, and jumps to S
  // only once the seam is over.
  EXPECT_NEAR(s.positionSeconds(seamStart + 500, -1), (E - X + 500) / kSchedulerRate, 1e-9) << "inside the seam";
  EXPECT_NEAR(s.positionSeconds(seamStart + X, -1), S / kSchedulerRate, 1e-9) << "first frame after the seam";
}

TEST(ChunkScheduler, StartInsideTheSeamZoneQueuesTheRestOfTheSeamWithoutFadeIn) {
  const int64_t S = 10000, E = 30000, X = 2000;
  ChunkScheduler s(kSchedulerRate, 100000, 0);
  s.loopRegion = LoopRegionFrames{S, E};
  s.loopCrossfadeFrames = X;
  s.seamBufferFrames = X;
  s.startRun(E - X + 300);
  auto plans = fill(s);
  ASSERT_GE(plans.size(), 2u);
  // Frame 28300 lies 300 frames into the seam that begins at 28000, so 1700 frames of it remain.
  EXPECT_EQ(plans[0], seam(E - X + 300, X - 300, 300));
  EXPECT_EQ(plans[1], segment(S, 6615, true)) << "the fade-in goes to the first chunk read at S";
}

TEST(ChunkScheduler, WithoutSeamBufferTheLoopWrapsHardAtTheEnd) {
  ChunkScheduler s(kSchedulerRate, 100000, 0);
  s.loopRegion = LoopRegionFrames{0, 8000};
  s.startRun(0);
  auto plans = fill(s);
  ASSERT_GE(plans.size(), 3u);
  EXPECT_EQ(plans[0], segment(0, 6615, true));
  // The second chunk is cut to 1385 frames to end at 8000. The next starts at 0 without declick,
  // because only the start of a run gets the fade-in.
  EXPECT_EQ(plans[1], segment(6615, 8000 - 6615));
  EXPECT_EQ(plans[2], segment(0, 6615));
}

TEST(ChunkScheduler, LapBudgetEndsTheRunAtTheRegionEndOfTheLastLap) {
  const int64_t S = 0, E = 4000, X = 1000;
  ChunkScheduler s(kSchedulerRate, 100000, 0);
  s.loopRegion = LoopRegionFrames{S, E};
  s.loopCrossfadeFrames = X;
  s.seamBufferFrames = X;
  s.lapBudget = 3;
  s.stopAfterLapBudget = true;
  s.startRun(S);
  auto plans = fill(s);
  int64_t rendered = 0;
  // All five chunks fit within the limit of six in flight, and playing far beyond their 12000
  // frames shows that no sixth one follows.
  for (auto& p : playFor(s, rendered, 1 << 20)) plans.push_back(p);
  std::vector<ChunkPlan> expected = {
      segment(0, 3000, true), seam(3000, 1000, 0),  // lap 1
      segment(0, 3000),       seam(3000, 1000, 0),  // lap 2
      segment(0, 4000),                             // lap 3 runs to E without a seam
  };
  EXPECT_EQ(plans, expected);
  EXPECT_TRUE(s.runEnded());
  // A run that used up its laps reports the full duration as its end, not the region end. A run
  // ended by a stop position reports that position instead.
  EXPECT_DOUBLE_EQ(s.endPositionSeconds(), s.duration());
}

TEST(ChunkScheduler, StopPositionEndsARunWithoutRegion) {
  ChunkScheduler s(kSchedulerRate, 44100, 0);
  // This must be set before startRun, which arms the stop only for a start that lies ahead of it.
  s.stopFrame = 10000;
  s.startRun(0);
  EXPECT_TRUE(s.stopArmed);
  auto plans = fill(s);
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_EQ(plans[1], segment(6615, 10000 - 6615));
  int64_t rendered = 0;
  playFor(s, rendered, 20000);
  EXPECT_TRUE(s.runEnded());
  EXPECT_NEAR(s.endPositionSeconds(), 10000 / kSchedulerRate, 1e-12);

  s.startRun(20000);
  EXPECT_FALSE(s.stopArmed) << "a start behind the stop position leaves it unarmed";
}

TEST(ChunkScheduler, CompletionOfAnEarlierRunChangesNothing) {
  ChunkScheduler s(kSchedulerRate, 441000, 0);
  s.startRun(0);
  fill(s);
  uint64_t old = s.scheduleGeneration;
  s.startRun(1000);
  fill(s);
  // Accepting the late completion would free a slot and drop a log entry that belong to a chunk of
  // the new run, and positions would then shift.
  EXPECT_FALSE(s.chunkFinished(old));
  EXPECT_EQ(s.chunksInFlight, 6);
  EXPECT_EQ(s.chunkLog.size(), 6u);
  EXPECT_TRUE(s.chunkFinished(s.scheduleGeneration));
  EXPECT_EQ(s.chunksInFlight, 5);
}

TEST(ChunkScheduler, ArmedSwapIsTakenAtAChunkBoundaryInsideTheSafeRange) {
  struct Case {
    const char* name;
    int64_t start;
    ChunkScheduler::SwapRange range;
    ChunkPlan first;
    bool secondTakes;
  } cases[] = {
      {"cut before the range, taken at its start", 0, {10000, 50000}, segment(0, 6615, true), true},
      {"start inside the range takes it at once",
       20000,
       {10000, 50000},
       [] {
         auto p = segment(20000, 6615, true);
         p.takeSwap = true;
         return p;
       }(),
       false},
  };
  for (const auto& c : cases) {
    ChunkScheduler s(kSchedulerRate, 441000, 0);
    s.pendingSwap = c.range;
    s.startRun(c.start);
    auto first = s.enqueueChunk();
    ASSERT_TRUE(first) << c.name;
    EXPECT_EQ(*first, c.first) << c.name;
    // Starting at 0, the first chunk ends at 6615, short of the range, so the second is cut to
    // 3385 frames and the third begins exactly at 10000 and takes the swap. Starting at 20000, the
    // first chunk takes it, and the second must not take it again. Taking the swap clears
    // pendingSwap.
    auto second = s.enqueueChunk();
    ASSERT_TRUE(second) << c.name;
    if (c.secondTakes) {
      EXPECT_EQ(second->count, 10000 - 6615) << c.name << ": ends exactly at the range start";
      auto third = s.enqueueChunk();
      EXPECT_TRUE(third->takeSwap) << c.name;
      EXPECT_EQ(third->fileStart, 10000) << c.name;
    } else {
      EXPECT_FALSE(second->takeSwap) << c.name;
    }
    EXPECT_FALSE(s.pendingSwap) << c.name;
  }
}

TEST(ChunkScheduler, SwapPastTheRangeWaitsForTheNextLap) {
  ChunkScheduler s(kSchedulerRate, 441000, 0);
  s.loopRegion = LoopRegionFrames{0, 20000};
  s.pendingSwap = ChunkScheduler::SwapRange{1000, 5000};
  s.startRun(8000);
  // This chunk covers 8000 to 14615, beyond the range's end at 5000, so the swap stays pending
  // until the loop comes round.
  auto first = s.enqueueChunk();
  EXPECT_FALSE(first->takeSwap);
  EXPECT_TRUE(s.pendingSwap);
  s.enqueueChunk();  // to 20000
  auto wrapped = s.enqueueChunk();
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->fileStart, 0);
  EXPECT_EQ(wrapped->count, 1000) << "cut at the range start after the wrap";
  EXPECT_TRUE(s.enqueueChunk()->takeSwap);
}

// The wrap log places each new cycle on the run's timeline, after the seam that leads into it.
TEST(ChunkScheduler, WrapLogGivesEachCycleStartOnTheTimeline) {
  struct Case {
    const char* name;
    bool logWraps;
    int64_t seam;
    std::vector<ChunkScheduler::WrapEntry> expected;
  } cases[] = {
      {"hard wraps", true, 0, {{1100, 0}, {2100, 0}, {3100, 0}}},
      {"seamed wraps end where the cycle starts", true, 50, {{1100, 50}, {2100, 50}, {3100, 50}}},
      {"not asked for", false, 0, {}},
  };
  for (const auto& c : cases) {
    ChunkScheduler s(kSchedulerRate, 2000, 0);
    s.loopRegion = LoopRegionFrames{100, 1100};
    s.loopCrossfadeFrames = c.seam;
    s.seamBufferFrames = c.seam;
    s.logWraps = c.logWraps;
    s.startRun(0);
    // Reporting each chunk finished at once leaves none in flight between rounds. The first wrap
    // comes at 1100 and the others every 1000 frames, so 3600 falls between the third at 3100 and
    // a fourth due at 4100. A 50-frame seam runs from 1050 to 1100 and leaves the cycle starts
    // where they were.
    while (s.nextTimelineFrame < 3600) {
      ASSERT_TRUE(s.enqueueChunk()) << c.name;
      s.chunkFinished(s.scheduleGeneration);
    }
    ASSERT_EQ(s.wrapLog.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(s.wrapLog[i].timeline, c.expected[i].timeline) << c.name << " wrap " << i;
      EXPECT_EQ(s.wrapLog[i].seamFrames, c.expected[i].seamFrames) << c.name << " wrap " << i;
    }
    s.startRun(0);
    EXPECT_TRUE(s.wrapLog.empty()) << c.name << ": a new run starts a new log";
  }
}
