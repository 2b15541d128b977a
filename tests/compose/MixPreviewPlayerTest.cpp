/*
 * Drives MixPreviewPlayer with an engine that records calls, a clock set by hand and timers that
 * run only when told, so start times, frame ranges, seeks and loops are checked without waiting.
 * PreviewFixture joins these: play attaches voices and schedules an end timer, and fire moves the
 * clock on and runs it. One test uses real files to count the baked copies of a faded clip. The
 * last puts real voices on an AudioEngine without devices and listens through a tap.
 */
#include "compose/MixPreviewPlayer.h"

#include "audio/AudioEngine.h"
#include "compose/MixPreviewVoices.h"
#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/queues/Clock.h"
#include "support/AudioFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace {

// Records what the player asks of the engine; every file is 10 s at 1000 Hz unless told.
struct FakeEngine : MixPreviewPlayer::Engine {
  // attachedAt is the clock's time when the voice was attached, or 0 if no clock was given; start
  // stays -1 until the engine is told to start the voice.
  struct Voice {
    std::string path;
    int64_t first, frames;
    double volume, pan, delay, attachedAt;
    double start = -1;
  };
  std::map<std::string, MixPreviewPlayer::FileInfo> files;
  std::map<int, Voice> voices;
  // Handles count up from 1 in the order of attaching and are not used again, so voice 1 is the
  // first clip attached and a value of 3 means two attaches so far.
  int next = 1;
  int readied = 0;

  void makeReady() override { ++readied; }
  // onOpen runs before the lookup, so time can pass even for a file that then fails to open. A
  // path containing "missing" is the one that fails.
  std::optional<MixPreviewPlayer::FileInfo> open(const std::string& path) override {
    if (onOpen) onOpen(path);
    if (path.find("missing") != std::string::npos) return std::nullopt;
    auto it = files.find(path);
    return it != files.end() ? it->second : MixPreviewPlayer::FileInfo{1000, 10000};
  }
  // Advances the clock when a path is opened, as a slow bake would.
  std::function<void(const std::string&)> onOpen;
  double* clock = nullptr;
  int attach(const std::string& path, int64_t first, int64_t frames, double volume, double pan, double delay) override {
    voices[next] = {path, first, frames, volume, pan, delay, clock ? *clock : 0};
    return next++;
  }
  // start: the host time each clip begins at.
  void start(const std::vector<int>& started, double host) override {
    for (int voice : started) voices.at(voice).start = host + voices.at(voice).delay;
  }
  void setLevels(int voice, double volume, double pan) override {
    voices.at(voice).volume = volume;
    voices.at(voice).pan = pan;
  }
  void detach(int voice) override { voices.erase(voice); }
};

// Cancelling only sets a flag; the work stays in the fixture's list, and fire looks at the flag
// before running it.
struct FakeTimer : MainQueue::Cancellable {
  bool cancelled = false;
  void cancel() override { cancelled = true; }
  bool isCancelled() const override { return cancelled; }
};

// The player comes last because its callbacks use now and timers: members are built in order and
// destroyed in reverse, so both exist for as long as the player does.
struct PreviewFixture {
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  double now = 100;
  struct Pending {
    double seconds;
    MainQueue::Work work;
    std::shared_ptr<FakeTimer> handle;
  };
  std::vector<Pending> timers;
  MixPreviewPlayer player{engine, [this] { return now; },
                          [this](double seconds, MainQueue::Work work) {
                            auto handle = std::make_shared<FakeTimer>();
                            timers.push_back({seconds, std::move(work), handle});
                            return handle;
                          }};
  // Fires the newest live timer after moving the clock to it.
  void fire() {
    // The entry is copied because its work may start a loop, which pushes a new timer and can move
    // the vector's storage while the work is running.
    Pending pending = timers.back();
    now += pending.seconds;
    if (!pending.handle->cancelled) pending.work();
  }
  bool timerLive() const { return !timers.empty() && !timers.back().handle->cancelled; }
};

MixTrack previewClip(const std::string& id, double trimStart, double trimEnd, double offset) {
  MixTrack t;
  t.id = id;
  t.path = "/m/" + id + ".wav";
  t.trimStart = trimStart;
  t.trimEnd = trimEnd;
  t.offsetSeconds = offset;
  return t;
}

}  // namespace

TEST(MixPreviewPlayer, ClipsStartInStepFromAPosition) {
  PreviewFixture f;
  // Playing from 1 s, A is 1 s into a range that begins at source second 1, so it reads from frame
  // 2000 and has 2000 frames left. B is placed at 2 s and so waits 1 s.
  f.player.play({previewClip("A", 1, 4, 0), previewClip("B", 0, 2, 2)}, 1);
  ASSERT_EQ(f.engine->voices.size(), 2u);
  const auto& a = f.engine->voices.at(1);
  const auto& b = f.engine->voices.at(2);
  EXPECT_EQ(a.first, 2000);  // 1 s into its range
  EXPECT_EQ(a.frames, 2000);
  // The clips share a start 0.05 s after the clock's 100, and each adds its own delay to it.
  EXPECT_DOUBLE_EQ(a.start, 100.05);
  EXPECT_EQ(b.first, 0);
  EXPECT_EQ(b.frames, 2000);
  EXPECT_DOUBLE_EQ(b.start, 101.05);  // 1 s later
  ASSERT_EQ(f.timers.size(), 1u);
  EXPECT_DOUBLE_EQ(f.timers[0].seconds, 3.0 + 0.1);  // B: 2 s + 1 s delay
  // The position counts from the shared start, so until that moment it reads a little before the
  // place asked for: 1 - 0.05.
  EXPECT_NEAR(f.player.currentSeconds(), 0.95, 1e-9);
  f.now += 0.05;
  EXPECT_NEAR(f.player.currentSeconds(), 1.0, 1e-9);
  f.now += 1.5;
  EXPECT_NEAR(f.player.currentSeconds(), 2.5, 1e-9);
}

TEST(MixPreviewPlayer, EveryClipIsPreparedBeforeTheCommonStartIsRead) {
  PreviewFixture f;
  f.engine->clock = &f.now;
  f.engine->onOpen = [&](const std::string& path) {
    if (path == "/m/slow.wav") f.now += 0.5;
  };
  // Opening the slow clip moves the clock from 100 to 100.5. A start read before that would be
  // 100.05, already past when the voices are attached; read afterwards it is 100.55, and C follows
  // 1 s later.
  f.player.play({previewClip("slow", 0, 4, 0), previewClip("B", 0, 2, 0), previewClip("C", 0, 2, 1)}, 0);
  ASSERT_EQ(f.engine->voices.size(), 3u);
  for (const auto& [handle, voice] : f.engine->voices) {
    EXPECT_GE(voice.start, voice.attachedAt + MixPreviewPlayer::startLead) << voice.path;
  }
  EXPECT_DOUBLE_EQ(f.engine->voices.at(1).start, 100.55);
  EXPECT_DOUBLE_EQ(f.engine->voices.at(2).start, 100.55);
  EXPECT_DOUBLE_EQ(f.engine->voices.at(3).start, 101.55);
  // The clock is still 0.05 s before the start here, but the position does not go below 0.
  EXPECT_NEAR(f.player.currentSeconds(), 0, 1e-9);
  f.now += 0.05;
  EXPECT_NEAR(f.player.currentSeconds(), 0, 1e-9);
  f.now += 0.25;
  EXPECT_NEAR(f.player.currentSeconds(), 0.25, 1e-9);
}

TEST(MixPreviewPlayer, NaturalEndDetachesAndCallsOnFinishedOnce) {
  PreviewFixture f;
  int finished = 0;
  f.player.onFinished = [&] { ++finished; };
  f.player.play({previewClip("A", 0, 2, 0)}, 0);
  // This moves the clock to the timer's time and runs the end of play, which must detach the voice
  // before the counts are read.
  f.fire();
  EXPECT_FALSE(f.player.isPlaying());
  EXPECT_TRUE(f.engine->voices.empty());
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(f.player.currentSeconds(), 0);
}

TEST(MixPreviewPlayer, LoopRestartsTheLastTracksFromZero) {
  PreviewFixture f;
  int finished = 0;
  f.player.onFinished = [&] { ++finished; };
  f.player.loopEnabled = true;
  // Play begins at 1.5 s to show that the loop goes back to frame 0 and not to the place play
  // began. The loop sets a second timer and does not count as finishing.
  f.player.play({previewClip("A", 0, 2, 0)}, 1.5);
  f.fire();
  EXPECT_TRUE(f.player.isPlaying());
  EXPECT_EQ(finished, 0);
  ASSERT_EQ(f.engine->voices.size(), 1u);
  EXPECT_EQ(f.engine->voices.begin()->second.first, 0);
  EXPECT_EQ(f.timers.size(), 2u);
}

TEST(MixPreviewPlayer, NothingToPlay) {
  struct Case {
    const char* name;
    std::vector<MixTrack> tracks;
    double at;
  };
  // B in the first case ends at 3 + 1 = 4 s, before the 5 s asked for. The file is 10 s long, so a
  // range from 11 s has no frames, and a 2 s clip at offset -5 is over at -3. A play that starts
  // nothing leaves the position at 0, sets no timer and does not report an end.
  const Case cases[] = {
      {"after every clip", {previewClip("A", 0, 2, 0), previewClip("B", 0, 1, 3)}, 5},
      {"empty list", {}, 0},
      {"missing file", {previewClip("missing", 0, 2, 0)}, 0},
      {"empty range", {previewClip("A", 2, 2, 0)}, 0},
      {"range past the file's end", {previewClip("A", 11, 12, 0)}, 0},
      {"negative offset already over", {previewClip("A", 0, 2, -5)}, 2},
  };
  for (const auto& c : cases) {
    PreviewFixture f;
    bool finished = false;
    f.player.onFinished = [&] { finished = true; };
    f.player.play(c.tracks, c.at);
    EXPECT_FALSE(f.player.isPlaying()) << c.name;
    EXPECT_EQ(f.player.currentSeconds(), 0) << c.name;
    EXPECT_TRUE(f.timers.empty()) << c.name;
    EXPECT_FALSE(finished) << c.name;
  }
}

TEST(MixPreviewPlayer, SeekStopAndTheCancelledTimer) {
  PreviewFixture f;
  // With nothing playing, a seek only moves the paused position, and a negative one is held at 0.
  f.player.seek(-3, {});
  EXPECT_EQ(f.player.pausedSeconds(), 0);
  f.player.seek(4, {});
  EXPECT_EQ(f.player.currentSeconds(), 4);
  f.player.play({previewClip("A", 0, 10, 0)}, f.player.pausedSeconds());
  EXPECT_EQ(f.engine->voices.begin()->second.first, 4000);
  // A seek during play replaces the voice and the timer. The old timer must be cancelled, or it
  // would end the new play at the old time.
  f.player.seek(1, {previewClip("A", 0, 10, 0)});
  ASSERT_EQ(f.engine->voices.size(), 1u);
  EXPECT_EQ(f.engine->voices.begin()->second.first, 1000);
  EXPECT_TRUE(f.timers[0].handle->cancelled);
  f.player.stop();
  EXPECT_TRUE(f.timers[1].handle->cancelled);
  EXPECT_TRUE(f.engine->voices.empty());
  EXPECT_EQ(f.player.pausedSeconds(), 0);
}

TEST(MixPreviewPlayer, AFadedClipIsBakedOnceForSeeksAndLoops) {
  TempFolder folder;
  const std::string source = folder.file("faded.wav");
  AudioFixtures::write(source, AudioFixtures::constant(1, 44100, 0.5f));
  // Counts the copies by the source's name, since the folder is shared with other baked files.
  auto copies = [] {
    const auto names = FileIO::list(Folders::temporaryFolder("TAMBRELIX-FadeCurves").value()).value();
    return std::count_if(names.begin(), names.end(), [](const auto& name) { return name.starts_with("faded_curve_"); });
  };
  // Held by pointer so that the test can destroy the player and then look at what is left on disk.
  auto f = std::make_unique<PreviewFixture>();
  f->player.loopEnabled = true;
  // Looked up afresh each time, because a seek or a loop detaches the voice and attaches another.
  auto playing = [&] { return f->engine->voices.begin()->second.path; };
  MixTrack a = previewClip("A", 0, 1, 0);
  a.path = source;
  a.fadeInSeconds = 0.25;
  f->player.play({a}, 0);
  const std::string baked = playing();
  EXPECT_NE(baked, source);
  f->player.seek(0.5, {a});
  f->fire();  // loops
  EXPECT_EQ(playing(), baked);
  EXPECT_EQ(copies(), 1);

  a.fadeOutSeconds = 0.25;  // a new copy replaces the old one
  f->player.seek(0.5, {a});
  EXPECT_NE(playing(), baked);
  EXPECT_FALSE(FileIO::exists(baked));
  EXPECT_EQ(copies(), 1);

  a.fadeInSeconds = a.fadeOutSeconds = 0;  // the source itself, which stays
  f->player.seek(0.5, {a});
  EXPECT_EQ(playing(), source);
  EXPECT_EQ(copies(), 0);

  a.fadeInSeconds = 0.25;
  f->player.seek(0.5, {a});
  EXPECT_EQ(copies(), 1);
  // Destroying the player removes the copy it still holds and leaves the source file.
  f.reset();
  EXPECT_EQ(copies(), 0);
  EXPECT_TRUE(FileIO::exists(source));
}

TEST(MixPreviewPlayer, MuteAndSoloApplyWithoutRestart) {
  PreviewFixture f;
  MixTrack a = previewClip("A", 0, 5, 0);
  MixTrack b = previewClip("B", 0, 5, 0);
  b.gain = 0.5;
  b.pan = -0.25;
  f.player.play({a, b}, 0);
  EXPECT_EQ(f.engine->voices.at(2).volume, 0.5);
  a.soloed = true;
  // A second clip with the id "A", muted and not soloed. If it governed instead of the first,
  // voice 1 would fall silent.
  MixTrack duplicate = a;
  duplicate.soloed = false;
  duplicate.muted = true;
  // The solo on A takes B's volume from 0.5 to 0 but leaves its pan, and the voices and the timer
  // stay as they were.
  f.player.applyMuteSolo(MixClips({a, b, duplicate}));
  EXPECT_EQ(f.engine->voices.at(1).volume, 1.0);  // the first "A" governs
  EXPECT_EQ(f.engine->voices.at(2).volume, 0.0);
  EXPECT_EQ(f.engine->voices.at(2).pan, -0.25);
  EXPECT_EQ(f.engine->next, 3);  // nothing attached anew
  EXPECT_EQ(f.timers.size(), 1u);
}

TEST(MixPreviewPlayer, VoicesOnAnEngineOverTheNullDevice) {
  TempFolder folder;
  AudioFixtures::write(folder.file("a.wav"), AudioFixtures::constant(2, 44100, 0.25f));
  AudioFixtures::write(folder.file("b.wav"), AudioFixtures::constant(1, 48000, 0.25f), 48000);
  AudioGraph::Options options;
  options.useDevices = false;
  AudioEngine engine(options);
  auto voices = std::make_shared<MixPreviewVoices>(engine);
  // Only the clock and the timer list of this fixture are used here; the player under test is the
  // one built below over real voices.
  PreviewFixture f;
  MixPreviewPlayer player(
      voices, [&] { return f.now; },
      [&](double seconds, MainQueue::Work work) {
        auto handle = std::make_shared<FakeTimer>();
        f.timers.push_back({seconds, std::move(work), handle});
        return handle;
      });
  MixTrack a = previewClip("a", 0, 1, 0);
  a.path = folder.file("a.wav");
  MixTrack b = previewClip("b", 0, 1, 0.5);
  b.path = folder.file("b.wav");
  MixTrack missing = previewClip("c", 0, 1, 0);
  missing.path = folder.file("missing.wav");
  int finished = 0;
  player.onFinished = [&] { ++finished; };
  // The clip whose file is missing is passed over and the other two still play.
  player.play({a, b, missing}, 0);
  EXPECT_TRUE(engine.engineStarted());
  EXPECT_EQ(voices->voiceCount(), 2u);
  // The effect chain's mixers are built on the first connection and stay.
  const size_t before = engine.sharedEngine().attachedNodes().size() - 2;
  // b ends last, at 0.5 + 1 = 1.5 s.
  EXPECT_DOUBLE_EQ(f.timers.back().seconds, 1.5 + 0.1);
  player.applyMuteSolo(MixClips({a, b}));
  EXPECT_EQ(voices->voiceCount(), 2u);
  f.fire();
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(voices->voiceCount(), 0u);
  EXPECT_EQ(engine.sharedEngine().attachedNodes().size(), before);
  player.play({a}, 0.25);
  EXPECT_EQ(voices->voiceCount(), 1u);
  player.stop();
  EXPECT_EQ(engine.sharedEngine().attachedNodes().size(), before);

  // Pan is heard on the running engine and follows a change without a restart: a clip of
  // 0.25 at the device's rate, balanced by hand to left 0.25 x 0.5, then to the left only.
  AudioFixtures::write(folder.file("long.wav"), AudioFixtures::constant(2, 48000 * 8, 0.25f), 48000);
  MixTrack panned = previewClip("p", 0, 8, 0);
  panned.path = folder.file("long.wav");
  panned.pan = 0.5;
  // Guards heard, which the tap fills while the test goes through it.
  std::mutex lock;
  std::vector<std::pair<float, float>> heard;
  auto mixer = engine.sharedEngine().mainMixerNode();
  ASSERT_TRUE(engine.sharedEngine().installTap(mixer, 0, 512, [&](const PcmBuffer& buffer, const AudioTime&) {
    std::lock_guard guard(lock);
    // The clip is constant, so one frame from each buffer is enough to tell its level on both
    // sides.
    heard.emplace_back(buffer.channel(0)[256], buffer.channel(1)[256]);
  }));
  // Looks for a buffer with these levels for about 4 s, 400 waits of 10 ms, and drops the pairs
  // that did not match. Pairs from before a pan change may still be in the list, which does no
  // harm as the two calls expect different levels.
  auto hears = [&](float left, float right) {
    for (int waited = 0; waited < 400; ++waited) {
      {
        // The inner block lets go of the lock before the sleep, so that the tap can add buffers
        // meanwhile.
        std::lock_guard guard(lock);
        for (const auto& [l, r] : heard)
          if (std::fabs(l - left) < 1e-6f && std::fabs(r - right) < 1e-6f) return true;
        heard.clear();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  // The engine runs in real time here, so the player gets the real clock. The timer's work is
  // dropped, so the play lasts until stop is called.
  MixPreviewPlayer live(
      voices, [] { return Clock::monotonicSeconds(); },
      [](double, MainQueue::Work) { return std::make_shared<FakeTimer>(); });
  live.play({panned}, 0);
  EXPECT_TRUE(hears(0.125f, 0.25f));
  panned.pan = -1;
  live.applyMuteSolo(MixClips({panned}));
  EXPECT_TRUE(hears(0.25f, 0.0f));
  EXPECT_EQ(voices->voiceCount(), 1u);
  live.stop();
  // The tap's block refers to heard and lock, which are destroyed before the engine, so it has to
  // be removed first.
  engine.sharedEngine().removeTap(mixer, 0);
}
