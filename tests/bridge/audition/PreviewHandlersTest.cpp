#include "bridge/LibraryFixture.h"

#include "audition/PreviewPlayer.h"
#include "bridge/audition/PreviewHandlers.h"
#include "platform/files/FileIO.h"
#include "platform/formats/PathText.h"
#include "platform/queues/Log.h"
#include "support/AudioFixtures.h"
#include "support/LongPaths.h"

#include <unistd.h>
#include <algorithm>

namespace {

using json = nlohmann::json;

class PreviewMessages : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    ASSERT_TRUE(database->addFolder("lib", libraryFolder));
    sound = libraryFolder + "/tone.wav";
    AudioFixtures::write(sound, AudioFixtures::testSignal(2, 44100), 44100);
    Log::setCapture([this](const std::string& line) { log.push_back(line); });
  }
  void TearDown() override {
    Log::setCapture(nullptr);
    LibraryFixture::TearDown();
  }

  std::string sound;
  std::vector<std::string> log;
};

// Load, live position, peaks later, stop: the whole audition path on the null device.
TEST_F(PreviewMessages, PreviewLoadsPlaysReportsPositionAndPeaksAndStops) {
  PreviewHandlers::startPositionTimer(*bridge);
  auto answer = call("previewFile", json::array({sound, true}));
  ASSERT_FALSE(answer->error);
  EXPECT_NEAR(answer->result->at("duration").get<double>(), 1.0, 1e-6);
  EXPECT_EQ(answer->result->at("peaks"),
            (json{{"pos", json::array()}, {"neg", json::array()}, {"rms", json::array()}}));

  MainQueue::runUntil([&] { return !eventsNamed("previewPeaks").empty(); }, 5);
  MainQueue::runFor(0.3);
  auto peaks = eventsNamed("previewPeaks");
  ASSERT_EQ(peaks.size(), 1u);
  EXPECT_EQ(peaks[0]["path"], sound);
  EXPECT_EQ(peaks[0]["peaks"]["pos"].size(), 12000u);

  auto positions = eventsNamed("previewPosition");
  ASSERT_GE(positions.size(), 3u);
  // The one-second sound may have ended by now on a loaded machine: the last report while playing.
  auto playing = std::find_if(positions.rbegin(), positions.rend(), [](const json& p) { return p["playing"] == true; });
  ASSERT_NE(playing, positions.rend());
  EXPECT_NEAR((*playing)["duration"].get<double>(), 1.0, 1e-6);
  EXPECT_GT((*playing)["position"].get<double>(), 0.0);
  EXPECT_EQ((*playing)["level"], 0.0);  // no meter in this fixture

  EXPECT_EQ(call("stopPreview")->result, json(nullptr));
  MainQueue::runFor(0.2);
  EXPECT_EQ(eventsNamed("previewPosition").back()["playing"], false);
}

TEST_F(PreviewMessages, AFileThatCannotBePlayedIsAnsweredAndAVanishedRowRemoved) {
  std::string deleted = libraryFolder + "/deleted.wav";
  std::string neverIndexed = libraryFolder + "/never.wav";
  std::string corrupt = folder.write("lib/corrupt.wav", "RIFF....WAVEjunk");
  std::string unplugged = folder.path() + "/disk/samples/kick.wav";
  ASSERT_TRUE(database->addFolder("disk", folder.path() + "/disk/samples"));
  ASSERT_TRUE(database->insert({row("deleted.wav"), row("corrupt.wav")}));
  auto onDisk = row("kick.wav", "disk");
  onDisk.path = unplugged;
  ASSERT_TRUE(database->insert({onDisk}));
  roots.add(folder.path() + "/disk");

  struct Case {
    std::string path;
    json reply;
    bool rowAfter;
    size_t libraryChanged;
  } cases[] = {
      {deleted, {{"error", "missing"}, {"removed", true}}, false, 1},
      {neverIndexed, {{"error", "missing"}, {"removed", true}}, false, 0},
      {unplugged, {{"error", "missing"}, {"removed", false}}, true, 0},
      {corrupt, {{"error", "unreadable"}, {"removed", false}}, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    size_t before = eventsNamed("libraryChanged").size();
    auto answer = call("previewFile", json::array({c.path, false}));
    EXPECT_FALSE(answer->error);
    EXPECT_EQ(answer->result, c.reply);
    EXPECT_EQ(bool(database->row(c.path)), c.rowAfter && c.path != neverIndexed);
    EXPECT_EQ(eventsNamed("libraryChanged").size() - before, c.libraryChanged);
  }
}

// A name that is not UTF-8 travels in the escape form and reaches the same file.
TEST_F(PreviewMessages, ANameThatIsNotUtf8PlaysAndKeepsItsRow) {
  std::string odd = libraryFolder + "/caf\xA9.wav";
  AudioFixtures::write(odd, AudioFixtures::testSignal(2, 44100), 44100);
  ASSERT_TRUE(database->insert({row("caf\xA9.wav")}));
  std::string sent = PathText::toJson(odd);
  auto answer = call("previewFile", json::array({sent, false}));
  ASSERT_TRUE(answer->result && answer->result->is_object());
  EXPECT_TRUE(answer->result->contains("duration")) << answer->result->dump();
  EXPECT_EQ(bridge->previewPlayer().sourceURL, odd);
  EXPECT_TRUE(database->row(odd));
  MainQueue::runUntil([&] { return !eventsNamed("previewPeaks").empty(); }, 5);
  auto peaks = eventsNamed("previewPeaks");
  ASSERT_EQ(peaks.size(), 1u);
  EXPECT_EQ(peaks[0]["path"], sent);
}

// A path longer than the kernel takes at once is still a file of the library.
TEST_F(PreviewMessages, AFileAtAVeryLongPathPlays) {
  std::string deep = LongPaths::makeDeepFolder(libraryFolder, 4950);
  AudioFixtures::write(libraryFolder + "/staged.wav", AudioFixtures::testSignal(2, 44100), 44100);
  ASSERT_TRUE(LongPaths::moveInto(libraryFolder + "/staged.wav", deep, "tone.wav"));
  auto deepRow = row("tone.wav");
  deepRow.path = deep + "/tone.wav";
  ASSERT_GT(deepRow.path.size(), 4950u);
  ASSERT_TRUE(database->insert({deepRow}));
  auto answer = call("previewFile", json::array({deepRow.path, false}));
  ASSERT_TRUE(answer->result && answer->result->is_object());
  EXPECT_TRUE(answer->result->contains("duration")) << answer->result->dump();
  EXPECT_TRUE(database->row(deepRow.path));
}

TEST_F(PreviewMessages, PathsOutsideTheLibraryAreRefusedWithALogLine) {
  struct Case {
    json body;
    std::string logged;
  } cases[] = {
      {json::array({42}), "TAMBRELIX: previewFile hylatty (AllowedRoots): ?"},
      {json::array({"/etc/hostname"}), "TAMBRELIX: previewFile hylatty (AllowedRoots): /etc/hostname"},
  };
  for (const auto& c : cases) {
    log.clear();
    EXPECT_EQ(call("previewFile", c.body)->result, json(nullptr));
    EXPECT_EQ(log, std::vector<std::string>{c.logged});
  }
  EXPECT_FALSE(bridge->previewPlayer().sourceURL);
}

TEST_F(PreviewMessages, SettersIgnoreMissingArgumentsAndTakeDefaults) {
  ASSERT_TRUE(call("previewFile", json::array({sound, false}))->result->contains("duration"));
  auto& player = bridge->previewPlayer();
  call("setFade", json::array({0.2, 0.3}));
  EXPECT_EQ(std::make_tuple(player.fadeInSeconds, player.fadeOutSeconds, player.fadeInShape, player.fadeOutShape),
            std::make_tuple(0.2, 0.3, -0.35, -0.35));
  call("setFade", json::array({0.5}));
  EXPECT_EQ(player.fadeInSeconds, 0.2);
  call("setFxMode", json::array({"insert"}));
  call("setFxMode", json::array({"bypass"}));
  EXPECT_EQ(player.fxMode, PreviewPlayer::FXMode::insert);
  call("setGain", json::array({"loud"}));
  EXPECT_EQ(player.gainDb, 0);
  call("setFadeCurve", json::array({json::array({0, 1, "x", 1, 0})}));
  ASSERT_TRUE(player.fadeCurvePoints);
  EXPECT_EQ(player.fadeCurvePoints->size(), 2u);
  call("setFadeCurve");
  EXPECT_FALSE(player.fadeCurvePoints);
  call("setEQ", json::array({"not an eq"}));
  EXPECT_EQ(player.eq, EQSettings::flat());

  auto loop = call("setLoop", json::array({false}));
  EXPECT_EQ(loop->result, (json{{"loopFadeSeconds", player.lastLoopCrossfadeSeconds}}));
  EXPECT_EQ(call("setLoop", json::array({"on"}))->result, json(nullptr));
}

TEST_F(PreviewMessages, SeeksDuringADragAreCoalesced) {
  double now = 100;
  serviceSet.calls.monotonicSeconds = [&] { return now; };
  makeBridge();
  ASSERT_TRUE(call("previewFile", json::array({sound, false}))->result->contains("duration"));
  auto& player = bridge->previewPlayer();
  call("seekPreview", json::array({0.1}));
  EXPECT_NEAR(player.currentPosition(), 0.1, 1e-3);
  EXPECT_FALSE(PreviewHandlers::transport(*bridge).seekCoalesceWork);
  for (double target : {0.2, 0.3, 0.4, 0.5}) {
    now += 0.02;
    call("seekPreview", json::array({target}));
  }
  // The later seeks wait; the last one of the burst runs after the delay.
  EXPECT_NEAR(player.currentPosition(), 0.1, 1e-3);
  ASSERT_TRUE(MainQueue::runUntil([&] { return !PreviewHandlers::transport(*bridge).seekCoalesceWork; }, 5));
  EXPECT_NEAR(player.currentPosition(), 0.5, 1e-3);
  // Past the window a seek runs at once again.
  now += PreviewHandlers::seekCoalesceWindow + 0.01;
  call("seekPreview", json::array({0.7}));
  EXPECT_NEAR(player.currentPosition(), 0.7, 1e-3);
  EXPECT_FALSE(PreviewHandlers::transport(*bridge).seekCoalesceWork);
}

// Times far outside the sound land on its ends.
TEST_F(PreviewMessages, TransportTimesStayInsideTheSound) {
  std::string shortSound = libraryFolder + "/short.wav";
  AudioFixtures::write(shortSound, AudioFixtures::testSignal(2, 77175), 44100);
  ASSERT_TRUE(call("previewFile", json::array({shortSound, false}))->result->contains("duration"));
  auto& player = bridge->previewPlayer();
  struct Case {
    double target, position;
  } cases[] = {{-1e308, 0}, {1e308, 1.75}, {-0.5, 0}, {0.5, 0.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    PreviewHandlers::transport(*bridge).lastSeekExecutedAt = -1e9;
    call("seekPreview", json::array({c.target}));
    EXPECT_NEAR(player.currentPosition(), c.position, 1e-3);
  }
  auto loop = call("setLoop", json::array({true, -1e308, 1e308, false, false, 1e308, false, true}));
  ASSERT_TRUE(loop->result);
  EXPECT_LE(loop->result->at("loopFadeSeconds").get<double>(), 1.75);
  EXPECT_GE(loop->result->at("loopFadeSeconds").get<double>(), 0.0);
}

TEST_F(PreviewMessages, AReverseSupersededByANewerRequestFails) {
  std::string reversed = libraryFolder + "/reversed.wav";
  AudioFixtures::write(reversed, AudioFixtures::testSignal(2, 22050), 44100);
  serviceSet.calls.renderReversed = [&](const std::string&, const std::optional<std::pair<double, double>>&) {
    usleep(50000);
    return std::optional<std::string>(reversed);
  };
  makeBridge();
  EXPECT_EQ(call("setReverse", json::array({true}))->error, "Reverse failed");  // nothing loaded
  ASSERT_TRUE(call("previewFile", json::array({sound, false}))->result->contains("duration"));

  std::vector<std::shared_ptr<Answer>> answers(2);
  for (auto& answer : answers) {
    answer = std::make_shared<Answer>();
    bridge->receive(message("setReverse", json::array({true})),
                    PageReply([answer](const std::optional<json>& result, const std::optional<std::string>& error) {
                      ++answer->count;
                      answer->result = result;
                      answer->error = error;
                    }));
  }
  MainQueue::runUntil([&] { return answers[0]->count && answers[1]->count; }, 5);
  EXPECT_EQ(answers[0]->error, "Reverse failed");
  EXPECT_FALSE(answers[1]->error);
  EXPECT_NEAR(answers[1]->result->at("duration").get<double>(), 0.5, 1e-6);
  EXPECT_TRUE(bridge->previewPlayer().reverseActive);
}

// The file opens in the background: what the page asks before it is open decides what it does.
TEST_F(PreviewMessages, APreviewStillOpeningGivesWayToANewerOneOrAnUnloadAndAStopKeepsItSilent) {
  const std::string other = libraryFolder + "/other.wav";
  AudioFixtures::write(other, AudioFixtures::testSignal(2, 22050), 44100);
  enum class Then { newerPreview, unload, stop };
  struct Case {
    const char* name;
    Then then;
    json firstReply;  // none: a preview reply
    std::optional<std::string> loaded;
    bool playing;
  };
  const Case cases[] = {
      {"a newer preview", Then::newerPreview, {{"stale", true}}, other, true},
      {"an unload", Then::unload, {{"stale", true}}, std::nullopt, false},
      {"a stop", Then::stop, nullptr, sound, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    call("unloadPreview");
    auto send = [&](const std::string& name, json body) {
      auto answer = std::make_shared<Answer>();
      bridge->receive(message(name, std::move(body)),
                      PageReply([answer](const std::optional<json>& result, const std::optional<std::string>& error) {
                        ++answer->count, answer->result = result, answer->error = error;
                      }));
      return answer;
    };
    auto first = send("previewFile", json::array({sound, true}));
    std::shared_ptr<Answer> second;
    switch (c.then) {
      case Then::newerPreview:
        second = send("previewFile", json::array({other, true}));
        break;
      case Then::unload:
        second = send("unloadPreview", json::array());
        break;
      case Then::stop:
        second = send("stopPreview", json::array());
        break;
    }
    ASSERT_TRUE(MainQueue::runUntil([&] { return first->count && second->count; }, 10));
    ASSERT_TRUE(first->result);
    if (c.firstReply.is_null())
      EXPECT_NEAR(first->result->value("duration", 0.0), 1.0, 1e-6) << first->result->dump();
    else
      EXPECT_EQ(*first->result, c.firstReply);
    if (c.then == Then::newerPreview) {
      EXPECT_NEAR(second->result->value("duration", 0.0), 0.5, 1e-6);
    }
    EXPECT_EQ(bridge->previewPlayer().sourceURL, c.loaded);
    EXPECT_EQ(bridge->previewPlayer().isPlaying(), c.playing);
  }
}

TEST_F(PreviewMessages, WithoutAWebViewTheTimerEmitsNothing) {
  bridge->setWebView(nullptr);
  PreviewHandlers::startPositionTimer(*bridge);
  ASSERT_TRUE(call("previewFile", json::array({sound, true}))->result->contains("duration"));
  MainQueue::runFor(0.2);
  EXPECT_TRUE(eventsNamed("previewPosition").empty());
}

TEST(PositionLevel, DecibelsMapLinearlyFromMinusFiftyToZero) {
  struct Case {
    float rms;
    double level;
  } cases[] = {{0, 0}, {0.00316228f, 0}, {0.0316228f, 0.4}, {1, 1}, {2, 1}};
  for (const auto& c : cases) EXPECT_NEAR(PreviewHandlers::positionLevel(c.rms), c.level, 1e-5) << c.rms;
}

}  // namespace
