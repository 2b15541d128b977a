#include "analysis/KeyListener.h"

#include <gtest/gtest.h>

#include "Synth.h"
#include "analysis/SystemAudioTap.h"
#include "platform/queues/MainQueue.h"
#include "platform/queues/MainThreadGuard.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

struct FakeSource : KeyListener::Source {
  std::optional<std::string> status;
  int* stops;
  FakeSource(std::optional<std::string> s, int* stopCount) : status(std::move(s)), stops(stopCount) {}
  std::optional<std::string> start() override { return status; }
  void stop() override { ++*stops; }
};

struct Harness {
  KeyListener::Authorization authorization = KeyListener::Authorization::authorized;
  int accessRequests = 0;
  int stops = 0;
  std::optional<std::string> sourceStatus;
  std::vector<bool> madeSystem;
  std::shared_ptr<KeyListener> listener;
  std::vector<std::optional<KeyListener::Note>> notes;
  std::vector<std::optional<KeyAnalyzer::Result>> estimates;

  Harness() {
    KeyListener::Environment environment;
    environment.authorization = [this] { return authorization; };
    environment.requestAccess = [this] { ++accessRequests; };
    environment.makeSource = [this](bool system, KeyListener::Sink) -> std::unique_ptr<KeyListener::Source> {
      madeSystem.push_back(system);
      return std::make_unique<FakeSource>(sourceStatus, &stops);
    };
    environment.estimateIntervalSeconds = 0;  // the tests tick by hand
    listener = KeyListener::make(environment);
    listener->onNote = [this](std::optional<KeyListener::Note> note) { notes.push_back(note); };
    listener->onEstimate = [this](std::optional<KeyAnalyzer::Result> estimate) { estimates.push_back(estimate); };
  }
  ~Harness() { listener->stop(); }
  // Starts and waits for the outcome, which comes on the main queue.
  std::optional<std::string> startNow(bool system) {
    std::optional<std::optional<std::string>> outcome;
    auto started = [&outcome](std::optional<std::string> status) { outcome = std::move(status); };
    if (system) {
      listener->startSystem(started);
    } else {
      listener->start(started);
    }
    EXPECT_TRUE(MainQueue::runUntil([&] { return outcome.has_value(); }, 10));
    return outcome.value_or("no answer");
  }
  // Feeds in 1024-sample blocks, then lets the main queue deliver the reports.
  void feed(const std::vector<float>& samples) {
    for (size_t i = 0; i + 1024 <= samples.size(); i += 1024) {
      listener->enqueueFeed(
          std::vector<float>(samples.begin() + static_cast<long>(i), samples.begin() + static_cast<long>(i + 1024)),
          48000);
    }
    settle();
  }
  void settle() {
    listener->drain();
    MainQueue::runFor(0.02);
  }
};

}  // namespace

TEST(KeyListener, StartStatusTable) {
  using A = KeyListener::Authorization;
  struct Case {
    const char* name;
    A authorization;
    std::optional<std::string> sourceStatus;
    bool system;
    std::optional<std::string> expected;
    int requests;
  };
  const Case cases[] = {
      {"authorized", A::authorized, std::nullopt, false, std::nullopt, 0},
      {"denied", A::denied, std::nullopt, false, "denied", 0},
      {"restricted", A::restricted, std::nullopt, false, "denied", 0},
      {"undetermined asks once", A::notDetermined, std::nullopt, false, "pending", 1},
      {"no input device", A::authorized, "no-input", false, "no-input", 0},
      {"system needs no permission", A::denied, std::nullopt, true, std::nullopt, 0},
      {"no sound server", A::authorized, "tap-failed", true, "tap-failed", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.authorization = c.authorization;
    h.sourceStatus = c.sourceStatus;
    EXPECT_EQ(h.startNow(c.system), c.expected);
    EXPECT_EQ(h.accessRequests, c.requests);
  }
}

TEST(KeyListener, SameSourceIsKeptOtherSourceSwitches) {
  Harness h;
  EXPECT_EQ(h.startNow(true), std::nullopt);
  EXPECT_EQ(h.startNow(true), std::nullopt);
  EXPECT_EQ(h.madeSystem, (std::vector<bool>{true}));
  EXPECT_EQ(h.startNow(false), std::nullopt);
  EXPECT_EQ(h.madeSystem, (std::vector<bool>{true, false}));
  EXPECT_EQ(h.stops, 1);
  h.listener->stop();
  h.listener->stop();
  h.listener->drain();
  EXPECT_EQ(h.stops, 2);
}

// A device that takes its time to open (a sound server that answers late): the main thread goes
// on meanwhile, and a stop or a start asked for before it opened wins over it.
TEST(KeyListener, ADeviceOpensOffTheMainThreadAndALaterStopOrStartWins) {
  struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    bool waitedInVain = false;
  };
  struct SlowSource : KeyListener::Source {
    std::shared_ptr<Gate> gate;
    int* stops;
    SlowSource(std::shared_ptr<Gate> g, int* stopCount) : gate(std::move(g)), stops(stopCount) {}
    std::optional<std::string> start() override {
      std::unique_lock hold(gate->lock);
      if (!gate->changed.wait_for(hold, std::chrono::seconds(10), [&] { return gate->open; }))
        gate->waitedInVain = true;
      return std::nullopt;
    }
    void stop() override { ++*stops; }
  };
  struct Case {
    const char* name;
    std::function<void(KeyListener&)> meanwhile;  // asked while the first microphone opens
    int stopsAfter;                               // of every source made
    size_t sourcesMade;
  };
  const Case cases[] = {
      {"nothing", [](KeyListener&) {}, 0, 1},
      {"stop", [](KeyListener& l) { l.stop(); }, 1, 1},
      {"system audio", [](KeyListener& l) { l.startSystem([](std::optional<std::string>) {}); }, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto gate = std::make_shared<Gate>();
    int stops = 0;
    size_t made = 0;
    KeyListener::Environment environment;
    environment.authorization = [] { return KeyListener::Authorization::authorized; };
    environment.requestAccess = [] {};
    environment.makeSource = [&](bool, KeyListener::Sink) -> std::unique_ptr<KeyListener::Source> {
      ++made;
      return std::make_unique<SlowSource>(gate, &stops);
    };
    environment.estimateIntervalSeconds = 0;
    auto listener = KeyListener::make(environment);
    std::optional<std::optional<std::string>> first;
    listener->start([&first](std::optional<std::string> status) { first = std::move(status); });
    c.meanwhile(*listener);
    EXPECT_FALSE(first.has_value()) << "answered before the device opened";
    {
      std::lock_guard hold(gate->lock);
      gate->open = true;
    }
    gate->changed.notify_all();
    ASSERT_TRUE(MainQueue::runUntil([&] { return first.has_value(); }, 10));
    EXPECT_EQ(*first, std::nullopt);
    listener->drain();
    MainQueue::runFor(0.02);
    EXPECT_FALSE(gate->waitedInVain) << "the main thread waited for the device";
    EXPECT_EQ(stops, c.stopsAfter);
    EXPECT_EQ(made, c.sourcesMade);
    listener->stop();
    listener->drain();
  }
}

// The real sources (microphone, system audio) with the guard on: whatever the machine has, no
// sound-system step is taken on the main thread, whether a source opens or not.
TEST(KeyListener, TheMainThreadNeverOpensADevice) {
  MainThreadGuard::reset();
  MainThreadGuard::enable(true);
  auto listener = KeyListener::system();
  for (bool system : {false, true}) {
    bool answered = false;
    auto started = [&answered](std::optional<std::string>) { answered = true; };
    if (system) {
      listener->startSystem(started);
    } else {
      listener->start(started);
    }
    EXPECT_TRUE(MainQueue::runUntil([&] { return answered; }, 30)) << system;
    listener->stop();
  }
  {
    MainThreadGuard::Allowed waiting("the test waits for the closes it asked for");
    listener->drain();
  }
  const auto seen = MainThreadGuard::violations();
  MainThreadGuard::enable(false);
  MainThreadGuard::reset();
  for (const auto& violation : seen)
    ADD_FAILURE() << violation.place << " on the main thread " << violation.count << " times";
}

TEST(KeyListener, NoteReportsAndOneEndReport) {
  Harness h;
  ASSERT_EQ(h.startNow(false), std::nullopt);
  h.feed(Synth::tone(48000, 440, 0.5, 3));
  ASSERT_FALSE(h.notes.empty());
  for (const auto& note : h.notes) {
    ASSERT_TRUE(note.has_value());
    EXPECT_NEAR(note->hz, 440, 1.0);
  }
  h.feed(std::vector<float>(48000, 0.0f));
  // The tone's tail may still sound clear in the first window; then exactly one end report.
  EXPECT_EQ(std::count(h.notes.begin(), h.notes.end(), std::nullopt), 1);
  EXPECT_FALSE(h.notes.back().has_value());
  const size_t reports = h.notes.size();
  // A tone below the 150 Hz floor stays silent.
  h.feed(Synth::tone(48000, 100, 0.5, 1));
  EXPECT_EQ(h.notes.size(), reports);
}

TEST(KeyListener, EstimatesOnlyAfterOneSecondAndNoneForSilence) {
  Harness h;
  ASSERT_EQ(h.startNow(false), std::nullopt);
  const auto aMinor = Synth::chord(48000, {45, 57, 60, 64}, 3.0);
  h.feed(std::vector<float>(aMinor.begin(), aMinor.begin() + 48000));  // 10 frames: 0.85 s
  h.listener->estimateTick();
  h.settle();
  EXPECT_TRUE(h.estimates.empty());
  h.feed(std::vector<float>(aMinor.begin() + 48000, aMinor.end()));
  h.listener->estimateTick();
  h.settle();
  ASSERT_EQ(h.estimates.size(), 1u);
  ASSERT_TRUE(h.estimates[0].has_value());
  EXPECT_EQ(h.estimates[0]->name(), "Am");
  h.feed(std::vector<float>(48000, 0.0f));
  h.listener->estimateTick();
  h.settle();
  ASSERT_EQ(h.estimates.size(), 2u);
  EXPECT_FALSE(h.estimates[1].has_value());
}

TEST(SystemAudioTap, MonoMixOfInterleavedBlocks) {
  std::vector<float> stereo(1024);
  for (size_t i = 0; i < 512; ++i) {
    stereo[2 * i] = 0.5f;
    stereo[2 * i + 1] = -0.25f;
  }
  const auto mono = SystemAudioTap::monoOf(stereo.data(), 4096, 2);
  ASSERT_EQ(mono.size(), 512u);
  EXPECT_FLOAT_EQ(mono[0], 0.125f);
  EXPECT_TRUE(SystemAudioTap::monoOf(stereo.data(), 7, 2).empty());
  EXPECT_EQ(SystemAudioTap::monoOf(stereo.data(), 8, 1).size(), 2u);
  EXPECT_EQ(SystemAudioTap::monoOf(stereo.data(), 8, 0).size(), 2u);  // no channels counts as one
  SystemAudioTap tap;
  tap.stop();
  tap.stop();
}
