#include "audio/EngineAudioPlayer.h"

#include "FakePlayerNode.h"
#include "support/AudioFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr double kPlayerRate = 44100;

class EngineAudioPlayerTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name, uint32_t frames, float value = 0.5f) {
    std::string path = folder.path() + "/" + name;
    AudioFixtures::write(path, AudioFixtures::constant(1, frames, value), kPlayerRate);
    return path;
  }
  std::unique_ptr<EngineAudioPlayer> open(const std::string& path, std::optional<std::string> prefix = std::nullopt,
                                          int64_t prefixFrames = 0) {
    return EngineAudioPlayer::open(path, prefix, prefixFrames,
                                   [this](const AudioFormat&) { return std::make_unique<FakePlayerNode>(node); });
  }
  // The start frame of the first chunk queued since the last stop.
  int64_t firstQueuedStart(const EngineAudioPlayer& player) {
    return player.schedule().chunkLog.empty() ? -1 : player.schedule().chunkLog.front().fileStart;
  }

  TempFolder folder;
  std::shared_ptr<FakeNodeState> node = std::make_shared<FakeNodeState>();
};

}  // namespace

TEST_F(EngineAudioPlayerTest, LeadInIsUsedOnlyWhenItMatches) {
  auto audio = file("a.wav", 3 * 44100);
  auto prefix = file("p.wav", 2 * 44100);
  auto shortPrefix = file("short.wav", 100);
  std::string otherRate = folder.path() + "/r.wav";
  AudioFixtures::write(otherRate, AudioFixtures::constant(1, 44100 * 2, 0.1f), 48000);
  struct Case {
    const char* name;
    std::optional<std::string> prefix;
    int64_t frames;
    double duration;
  } cases[] = {
      {"matching lead-in", prefix, 44100, 4.0}, {"lead-in too short", shortPrefix, 44100, 3.0},
      {"other format", otherRate, 44100, 3.0},  {"missing file", folder.path() + "/none.wav", 44100, 3.0},
      {"zero frames", prefix, 0, 3.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(open(audio, c.prefix, c.frames)->duration(), c.duration) << c.name;
  }
  EXPECT_THROW(open(folder.path() + "/none.wav"), AudioFileError);
}

TEST_F(EngineAudioPlayerTest, FirstChunkOfARunRisesFromSilence) {
  auto player = open(file("a.wav", 44100));
  ASSERT_TRUE(player->play(0));
  ASSERT_EQ(node->queued.size(), 6u);
  ASSERT_TRUE(node->queued[0].isBuffer);
  const float* x = node->queued[0].buffer->channel(0);
  EXPECT_EQ(x[0], 0.0f);
  EXPECT_NEAR(x[110], 0.25f, 1e-3) << "half way up the 220-frame rise";
  EXPECT_FLOAT_EQ(x[220], 0.5f);
  EXPECT_FALSE(node->queued[1].isBuffer);
  EXPECT_EQ(node->queued[1].startFrame, 6615);
}

TEST_F(EngineAudioPlayerTest, RunEndsAfterTheLastChunkPlaysBack) {
  auto player = open(file("a.wav", 20000));
  player->play(0);
  node->playBack(100);
  node->drain();
  EXPECT_FALSE(player->isPlaying());
  EXPECT_DOUBLE_EQ(player->currentTime(), player->duration());
  // Playing at the end starts again at 0.
  ASSERT_TRUE(player->play(player->duration()));
  EXPECT_EQ(firstQueuedStart(*player), 0);
}

TEST_F(EngineAudioPlayerTest, RefusesWhenTheEngineDoesNotRunOrTheFileIsEmpty) {
  auto player = open(file("a.wav", 20000));
  node->engineRunning = false;
  EXPECT_FALSE(player->play(0));
  EXPECT_FALSE(player->isPlaying());
  node->engineRunning = true;
  EXPECT_FALSE(open(file("empty.wav", 0))->play(0));
}

TEST_F(EngineAudioPlayerTest, CompletionsOfAnEarlierRunAreIgnored) {
  auto player = open(file("a.wav", 10 * 44100));
  player->play(0);
  auto old = node->queued;  // the completions of the first run
  node->volume = 0;         // silent: the seek starts the new run at once
  player->seek(5);
  ASSERT_EQ(player->schedule().chunksInFlight, 6);
  for (auto& q : old) q.completion();
  node->drain();
  EXPECT_EQ(player->schedule().chunksInFlight, 6);
  EXPECT_EQ(firstQueuedStart(*player), 5 * 44100);
}

TEST_F(EngineAudioPlayerTest, ReleasedPlayerIgnoresLateCompletions) {
  // A completion may fire after the release, or fire before it and reach the main queue after.
  struct Case {
    const char* name;
    bool firesBeforeRelease;
  } cases[] = {{"fires after the release", false}, {"handed over before the release", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto player = open(file("a.wav", 44100));
    ASSERT_TRUE(player->play(0));
    auto completion = node->queued[0].completion;
    if (c.firesBeforeRelease) {
      completion();
      ASSERT_EQ(node->mainQueue.size(), 1u);
    }
    player.reset();
    ASSERT_TRUE(node->queued.empty()) << "the release stops the node";
    if (!c.firesBeforeRelease) {
      completion();
      EXPECT_TRUE(node->mainQueue.empty()) << "nothing is handed to the main queue";
    }
    node->drain();
    EXPECT_TRUE(node->queued.empty()) << "no chunk is queued for the released player";
    EXPECT_FALSE(node->playing);
  }
}

namespace {

// A node whose hand-over to the main queue stalls until the node is destroyed (or 200 ms pass),
// noting whether it was destroyed in the middle of a hand-over.
struct StalledHandOver {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false, inside = false, destroyed = false, destroyedInside = false;
};

class StallingNode : public FakePlayerNode {
 public:
  StallingNode(std::shared_ptr<FakeNodeState> state, std::shared_ptr<StalledHandOver> stall)
      : FakePlayerNode(std::move(state)), stall_(std::move(stall)) {}
  ~StallingNode() override {
    std::lock_guard lock(stall_->mutex);
    stall_->destroyed = true;
    stall_->destroyedInside = stall_->inside;
    stall_->changed.notify_all();
  }
  void post(std::function<void()>) override {
    auto stall = stall_;  // the node may be gone when the wait ends
    std::unique_lock lock(stall->mutex);
    stall->entered = stall->inside = true;
    stall->changed.notify_all();
    stall->changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return stall->destroyed; });
    stall->inside = false;
  }

 private:
  std::shared_ptr<StalledHandOver> stall_;
};

}  // namespace

TEST_F(EngineAudioPlayerTest, ReleaseWaitsForACompletionHandingOverOnAnEngineThread) {
  auto stall = std::make_shared<StalledHandOver>();
  auto player = EngineAudioPlayer::open(file("a.wav", 44100), std::nullopt, 0, [&](const AudioFormat&) {
    return std::make_unique<StallingNode>(node, stall);
  });
  ASSERT_TRUE(player->play(0));
  auto completion = node->queued[0].completion;
  std::thread engine([completion] { completion(); });
  {
    std::unique_lock lock(stall->mutex);
    stall->changed.wait(lock, [&] { return stall->entered; });
  }
  player.reset();
  engine.join();
  EXPECT_TRUE(stall->destroyed);
  EXPECT_FALSE(stall->destroyedInside) << "the node was destroyed while a completion was using it";
}

TEST_F(EngineAudioPlayerTest, PauseRampsDownPausesAndRestoresTheVolumeOnResume) {
  auto player = open(file("a.wav", 10 * 44100));
  node->volume = 0.8f;
  player->play(0);
  player->pause();
  EXPECT_FALSE(player->isPlaying());
  EXPECT_TRUE(player->rampRunning());
  EXPECT_EQ(player->savedVolume(), 0.8f);
  node->advance(0.064);
  EXPECT_NEAR(node->volume, 0.4f, 0.01f);
  EXPECT_TRUE(node->playing);
  node->advance(0.07);
  EXPECT_FALSE(node->playing);
  EXPECT_EQ(node->volume, 0.0f);
  node->advance(0.2);
  EXPECT_FALSE(player->rampRunning());
  EXPECT_TRUE(player->resume());
  EXPECT_EQ(node->volume, 0.8f);
  EXPECT_FALSE(player->savedVolume());
}

TEST_F(EngineAudioPlayerTest, SilentPlayerPausesAtOnceWithoutSavingAVolume) {
  auto player = open(file("a.wav", 44100));
  node->volume = 0;
  player->play(0);
  player->pause();
  EXPECT_FALSE(player->rampRunning());
  EXPECT_FALSE(node->playing);
  EXPECT_FALSE(player->savedVolume());
}

TEST_F(EngineAudioPlayerTest, RequestsDuringARampChangeWhatHappensAtItsEnd) {
  struct Case {
    const char* name;
    std::function<void(EngineAudioPlayer&)> during;
    bool playsAfter;
    double position;
  } cases[] = {
      {"three seeks: the last one wins",
       [](EngineAudioPlayer& p) {
         p.seek(3);
         p.seek(4);
         p.seek(2);
       },
       true, 2},
      {"seek during a pause ramp only moves the position",
       [](EngineAudioPlayer& p) {
         p.pause();
         p.seek(6);
       },
       false, 6},
      {"play during a pause ramp starts there",
       [](EngineAudioPlayer& p) {
         p.pause();
         p.play(7);
       },
       true, 7},
  };
  for (const auto& c : cases) {
    node = std::make_shared<FakeNodeState>();
    auto player = open(file("a.wav", 10 * 44100));
    player->play(1);
    if (std::string(c.name).rfind("three", 0) == 0)
      player->seek(5);  // the ramp of the first seek
    else
      player->pause();
    c.during(*player);
    int stopsBefore = node->stops;
    node->advance(0.5);
    EXPECT_FALSE(player->rampRunning()) << c.name;
    EXPECT_EQ(player->isPlaying(), c.playsAfter) << c.name;
    EXPECT_EQ(node->stops > stopsBefore, c.playsAfter) << c.name << ": a new run starts with a stop";
    if (c.playsAfter) {
      EXPECT_EQ(firstQueuedStart(*player), int64_t(c.position * kPlayerRate)) << c.name;
      EXPECT_EQ(node->volume, 1.0f) << c.name << ": the saved volume comes back";
    } else {
      EXPECT_DOUBLE_EQ(player->currentTime(), c.position) << c.name;
    }
  }
}

TEST_F(EngineAudioPlayerTest, VolumeSetDuringARampIsUsedByTheNextStart) {
  auto player = open(file("a.wav", 10 * 44100));
  player->play(0);
  player->seek(2);
  player->setVolume(0.5f);
  EXPECT_TRUE(player->rampRunning());
  node->advance(0.5);
  EXPECT_TRUE(player->isPlaying());
  EXPECT_EQ(node->volume, 0.5f);
}

TEST_F(EngineAudioPlayerTest, PauseForSwapCallbacksRunInOrderWhenTheNodePauses) {
  auto player = open(file("a.wav", 10 * 44100));
  player->play(0);
  std::vector<int> calls;
  player->pauseForSwap([&] { calls.push_back(1); });
  player->pauseForSwap([&] { calls.push_back(2); });
  EXPECT_TRUE(calls.empty());
  node->advance(0.13);
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));
  player->pauseForSwap([&] { calls.push_back(3); });
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 3})) << "after the pause moment: called at once";
}

TEST_F(EngineAudioPlayerTest, SwapIsRefusedUnlessTheFileMatches) {
  auto player = open(file("a.wav", 44100));
  auto same = file("same.wav", 44100, 0.25f);
  auto shorter = file("shorter.wav", 44099);
  EXPECT_FALSE(player->swapFileWhenSafe(same, 100, 100)) << "empty range";
  EXPECT_FALSE(player->swapFileWhenSafe(shorter, 100, 1000)) << "one frame shorter";
  EXPECT_FALSE(player->swapFileWhenSafe(folder.path() + "/none.wav", 100, 1000));
  EXPECT_TRUE(player->swapFileWhenSafe(same, 10000, 20000));
  player->play(0);
  ASSERT_GE(node->queued.size(), 3u);
  EXPECT_EQ(node->queued[1].frames, 10000u - 6615u);
  EXPECT_EQ(node->queued[2].path, same) << "read from the new file from the range start";
  EXPECT_EQ(player->audioPath(), same);
}

TEST_F(EngineAudioPlayerTest, SameRegionAfterTheSchedulerRanOutContinuesAtItsStart) {
  auto player = open(file("a.wav", 10 * 44100));
  player->setLoopRegion(1.0, 1.1);
  player->setLapBudget(1);
  player->play(1.0);
  EXPECT_TRUE(player->schedule().reachedEndOfFile);
  size_t queuedBefore = node->queued.size();
  int stopsBefore = node->stops;
  player->setLoopRegion(1.0, 1.1);
  EXPECT_EQ(node->stops, stopsBefore) << "no seek";
  ASSERT_GT(node->queued.size(), queuedBefore);
  EXPECT_EQ(node->queued[queuedBefore].startFrame, 44100);
}

TEST_F(EngineAudioPlayerTest, MovingTheRegionWhilePlayingSeeks) {
  struct Case {
    const char* name;
    double start, end;
    double expectedStart;
  } cases[] = {
      {"read position falls outside: restart at the new start", 5, 6, 5},
      {"read position inside: restart from the current position", 0, 8, 1},
  };
  for (const auto& c : cases) {
    node = std::make_shared<FakeNodeState>();
    node->volume = 0;  // seeks start at once
    auto player = open(file("a.wav", 10 * 44100));
    player->setLoopRegion(0, 9);
    player->play(1);
    player->setLoopRegion(c.start, c.end);
    EXPECT_NEAR(double(firstQueuedStart(*player)) / kPlayerRate, c.expectedStart, 1e-4) << c.name;
  }
}

TEST_F(EngineAudioPlayerTest, GraphChangeStopsAndTheNextTickResumes) {
  auto player = open(file("a.wav", 10 * 44100));
  player->play(2);
  player->markForResumeAfterGraphChange();
  EXPECT_FALSE(player->isPlaying());
  EXPECT_EQ(player->pendingResumePosition(), 2.0);
  player->resumeAfterGraphChangeIfPending();
  EXPECT_TRUE(player->isPlaying());
  EXPECT_FALSE(player->pendingResumePosition());
  EXPECT_TRUE(node->queued[0].isBuffer) << "resumes with the fade-in of a new run";
}

TEST_F(EngineAudioPlayerTest, StopPositionBehindThePlayHeadStaysUnarmed) {
  auto player = open(file("a.wav", 10 * 44100));
  player->play(3);
  node->rendered = 0;
  player->setStopAtSeconds(2);
  EXPECT_FALSE(player->schedule().stopArmed);
  player->setStopAtSeconds(5);
  EXPECT_TRUE(player->schedule().stopArmed);
}

TEST_F(EngineAudioPlayerTest, SeamLengthFollowsRegionAndMode) {
  std::string path = folder.path() + "/tone.wav";
  AudioFixtures::write(path, AudioFixtures::testSignal(1, 44100), kPlayerRate);
  struct Case {
    const char* name;
    double seconds;
    bool mirror;
    double start, end;
    int64_t maxFrames;
    bool built;
  } cases[] = {
      {"region at 0 uses the reversed head", 0.01, false, 0, 0.5, 441, true},
      {"pre-roll region", 0.01, false, 0.2, 0.5, 441, true},
      {"mirror seam is at most half the region", 1.0, true, 0.2, 0.2 + 100 / kPlayerRate, 50, true},
      {"region under 9 frames has no seam", 0.01, false, 0.2, 0.2 + 8 / kPlayerRate, 0, false},
  };
  for (const auto& c : cases) {
    auto player = open(path);
    player->setLoopCrossfade(c.seconds, c.mirror);
    player->setLoopRegion(c.start, c.end);
    EXPECT_LE(player->loopCrossfadeFrames(), c.maxFrames) << c.name;
    EXPECT_EQ(player->loopCrossfadeFrames() >= 9, c.built) << c.name;
  }
  auto withLeadIn = open(path, path, 4410);
  withLeadIn->setLoopCrossfade(0.01, false);
  withLeadIn->setLoopRegion(0.2, 0.5);
  EXPECT_EQ(withLeadIn->loopCrossfadeFrames(), 0) << "a player with a lead-in never has a seam";
}

// The ramp timer held up by a busy main thread, then ticking again: the sound fades from where
// it was instead of dropping to silence in one step.
TEST_F(EngineAudioPlayerTest, PauseWhoseRampTimerIsHeldUpStillFades) {
  auto player = open(file("a.wav", 10 * 44100));
  node->volume = 0.5f;
  player->play(0);
  player->pause();
  ASSERT_TRUE(player->rampRunning());
  node->host += 0.2;  // no timer ticks for longer than the whole ramp
  node->timerTick();
  EXPECT_TRUE(node->playing) << "a late tick does not pause at once";
  EXPECT_GT(node->volume, 0.4f) << "nor drops the volume to 0";
  float previous = node->volume;
  while (node->playing) {
    node->advance(0.001);
    EXPECT_LE(previous - node->volume, 0.5f * 0.011f / 0.128f) << "at " << node->host;
    previous = node->volume;
  }
  EXPECT_EQ(node->volume, 0.0f);
  node->advance(0.2);
  EXPECT_FALSE(player->rampRunning());
}

TEST_F(EngineAudioPlayerTest, AStartStillBeingDecodedWaitsOnTheMainQueueNotInPlay) {
  // An hour of AAC: its end is decoded a good while after the player opens it, even on a machine
  // whose other work slows the test's own thread more than the decode.
  ASSERT_TRUE(AudioFixtures::run("cd " + folder.path() +
                                 " && ffmpeg -nostdin -v error -y -f lavfi -i sine=f=440:d=30 -ar 44100 -c:a aac a.m4a"
                                 " && ffmpeg -nostdin -v error -y -stream_loop 119 -i a.m4a -c copy long.m4a"));
  const std::string path = folder.path() + "/long.m4a";
  auto player = open(path);
  const double target = player->duration() - 10;
  const auto at = int64_t(target * kPlayerRate);

  // Nothing between the open and the play: on a loaded machine the decode may otherwise reach the
  // end first.
  ASSERT_TRUE(player->play(target));
  auto probe = AudioFileReader::open(path);  // reads the player's decode
  probe->setFramePosition(at);
  EXPECT_LT(probe->framesReady(), player->schedule().chunkFrames()) << "play() returned before the decode got there";
  EXPECT_TRUE(player->isPlaying());
  EXPECT_DOUBLE_EQ(player->currentTime(), target);
  EXPECT_TRUE(node->queued.empty());
  // A pause ends the wait; the next play waits again.
  player->pause();
  EXPECT_FALSE(player->isPlaying());
  EXPECT_TRUE(node->timerCancelled);
  ASSERT_TRUE(player->play(target));

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (node->queued.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!node->timerCancelled) node->timerTick();
  }
  ASSERT_FALSE(node->queued.empty());
  EXPECT_TRUE(node->timerCancelled);
  EXPECT_TRUE(node->playing);
  // The run starts as any other: a faded-in first chunk with the file's own samples after it.
  ASSERT_TRUE(node->queued[0].isBuffer);
  const PcmBuffer& first = *node->queued[0].buffer;
  PcmBuffer expected(probe->processingFormat(), first.frameLength());
  probe->setFramePosition(at);
  ASSERT_EQ(probe->read(expected), first.frameLength());
  for (uint32_t i = uint32_t(kPlayerRate * 0.005); i < first.frameLength(); ++i)
    ASSERT_EQ(first.channel(0)[i], expected.channel(0)[i]) << i;
}

TEST_F(EngineAudioPlayerTest, AFarMp3StartIsPositionedOffTheMainThread) {
  // Twenty minutes of MP3: a seek to its end scans every frame header before it.
  ASSERT_TRUE(AudioFixtures::run(
      "cd " + folder.path() +
      " && ffmpeg -nostdin -v error -y -f lavfi -i anoisesrc=r=44100:a=0.3:d=30 -c:a libmp3lame a.mp3"
      " && ffmpeg -nostdin -v error -y -stream_loop 39 -i a.mp3 -c copy long.mp3"));
  const std::string path = folder.path() + "/long.mp3";
  auto player = open(path);
  const double target = player->duration() - 10;

  ASSERT_TRUE(player->play(target));
  EXPECT_TRUE(node->queued.empty()) << "play() positioned the file itself";
  EXPECT_TRUE(player->isPlaying());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (node->queued.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!node->timerCancelled) node->timerTick();
  }
  ASSERT_FALSE(node->queued.empty());
  ASSERT_TRUE(node->queued[0].isBuffer);
  const PcmBuffer& first = *node->queued[0].buffer;
  auto probe = AudioFileReader::open(path);
  PcmBuffer expected(probe->processingFormat(), first.frameLength());
  probe->setFramePosition(int64_t(target * kPlayerRate));
  ASSERT_EQ(probe->read(expected), first.frameLength());
  for (uint32_t i = uint32_t(kPlayerRate * 0.005); i < first.frameLength(); ++i)
    ASSERT_EQ(first.channel(0)[i], expected.channel(0)[i]) << i;
  EXPECT_EQ(node->queued[1].startFrame, int64_t(target * kPlayerRate) + first.frameLength());
}
