/*
 * Sends the key and pitch messages through a bridge whose microphone, permission and file panel
 * are replaced by functions of the fixture. Tests steer these through authorization and chosen,
 * which are read at each call, and find in madeSystem which kind of source was asked for. The
 * sounds analysed are tones generated on the spot, and listening results are handed to the
 * listener's callbacks directly.
 */
#include "bridge/LibraryFixture.h"

#include "analysis/KeyListener.h"
#include "bridge/audition/KeyHandlers.h"
#include "support/AudioFixtures.h"

#include <cmath>

namespace {

using json = nlohmann::json;

// Starts without an error and delivers no sound, so whatever the listener reports comes from the
// test itself.
class FakeKeySource : public KeyListener::Source {
 public:
  std::optional<std::string> start() override { return std::nullopt; }
  void stop() override {}
};

class KeyMessages : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    KeyListener::Environment environment;
    environment.authorization = [this] { return authorization; };
    environment.requestAccess = [] {};
    environment.makeSource = [this](bool system, KeyListener::Sink) -> std::unique_ptr<KeyListener::Source> {
      // The sink is left unused; just the kind of source is noted.
      madeSystem.push_back(system);
      return std::make_unique<FakeKeySource>();
    };
    environment.estimateIntervalSeconds = 0;
    listener = KeyListener::make(environment);
    // The listener and the panel are put in place before the bridge is made from them.
    serviceSet.use(*listener);
    services.chooseAudioFilePanel = [this](std::function<void(const std::optional<std::string>&)> done) {
      done(chosen);
    };
    makeBridge();
  }
  void TearDown() override {
    // Stopped before the base fixture takes down what the listener's reports may still reach.
    listener->stop();
    LibraryFixture::TearDown();
  }

  std::string tone(const std::string& name, double hz) {
    AudioFixtures::Channels data(1, std::vector<float>(44100 * 2));
    // A sine wave at half of full scale; 44100 * 2 samples at 44100 a second last two seconds.
    for (size_t i = 0; i < data[0].size(); ++i) data[0][i] = 0.5f * float(std::sin(2 * M_PI * hz * double(i) / 44100));
    std::string path = libraryFolder + "/" + name;
    AudioFixtures::write(path, data, 44100);
    return path;
  }

  KeyListener::Authorization authorization = KeyListener::Authorization::authorized;
  std::vector<bool> madeSystem;
  std::shared_ptr<KeyListener> listener;
  std::optional<std::string> chosen;
};

TEST_F(KeyMessages, AnalysesAnswerNullOrTheNoneObjectNeverAnError) {
  std::string a440 = tone("a.wav", 440);
  folder.write("lib/broken.wav", "not audio");
  // No argument, an argument that is no text and a file outside the library folder all give null
  // without an error.
  for (json body : {json::array(), json::array({3}), json::array({"/etc/hostname"})}) {
    for (const char* name : {"keyAnalyzeFile", "pitchAnalyzeFile"}) {
      auto answer = call(name, body);
      EXPECT_EQ(answer->result, json(nullptr)) << name << body;
      EXPECT_FALSE(answer->error);
    }
  }
  // An unreadable file inside the library is told apart for pitch, which answers a complete object
  // of kind "none", while the key analysis answers null.
  EXPECT_EQ(call("pitchAnalyzeFile", json::array({libraryFolder + "/broken.wav"}))->result,
            (json{{"kind", "none"}, {"pc", -1}, {"name", "\u2014"}, {"minor", false}, {"midi", 0}, {"confidence", 0}}));
  EXPECT_EQ(call("keyAnalyzeFile", json::array({libraryFolder + "/broken.wav"}))->result, json(nullptr));

  auto pitch = call("pitchAnalyzeFile", json::array({a440}))->result.value();
  EXPECT_EQ(pitch["kind"], "note");
  // Counted in semitones from C as 0, A is 9; 440 Hz is MIDI note 69, and the check below allows a
  // tenth of a semitone.
  EXPECT_EQ(pitch["pc"], 9);
  EXPECT_EQ(pitch["name"], "A");
  EXPECT_NEAR(pitch["midi"].get<double>(), 69, 0.1);
  auto key = call("keyAnalyzeFile", json::array({a440}))->result.value();
  for (const char* field : {"key", "minor", "name", "confidence"}) EXPECT_TRUE(key.contains(field)) << field;
}

TEST_F(KeyMessages, ListeningStartsTheAskedSourceAndReportsThroughEvents) {
  struct Case {
    json body;
    // Only the exact word "system" selects the system's sound; "System" falls back to the other
    // source, like no argument.
    bool system;
  } cases[] = {{json::array(), false}, {json::array({"system"}), true}, {json::array({"System"}), false}};
  for (const auto& c : cases) {
    madeSystem.clear();
    EXPECT_EQ(call("keyListenStart", c.body)->result, (json{{"status", "ok"}})) << c.body;
    EXPECT_EQ(madeSystem, std::vector<bool>{c.system}) << c.body;
    listener->drain();
  }
  listener->onNote(KeyListener::Note{440, 0.95, -12});
  listener->onNote(std::nullopt);
  listener->onEstimate(std::nullopt);
  auto notes = eventsNamed("keyListenNote");
  ASSERT_EQ(notes.size(), 2u);
  // The midi field is worked out from the frequency, as the note handed in has none: 69 + 12 *
  // log2(440 / 440) = 69. A missing note or estimate is sent as an empty object.
  EXPECT_EQ(notes[0], (json{{"hz", 440}, {"clarity", 0.95}, {"level", -12}, {"midi", 69}}));
  EXPECT_EQ(notes[1], json::object());
  EXPECT_EQ(eventsNamed("keyListenUpdate"), std::vector<json>{json::object()});
  EXPECT_EQ(call("keyListenStop")->result, json(nullptr));

  listener->stop();
  // Changed after the stop, so the next start has to ask for the permission again.
  authorization = KeyListener::Authorization::denied;
  EXPECT_EQ(call("keyListenStart")->result, (json{{"status", "denied"}}));
}

TEST_F(KeyMessages, AChosenReferenceFileAnswersItsKeyWithItsName) {
  // Nothing is chosen yet, which is how a cancelled panel looks, and the answer is null. A file
  // that cannot be read gives an object with an error field, delivered as an ordinary result.
  EXPECT_EQ(call("keyChooseAndAnalyzeFile")->result, json(nullptr));
  chosen = folder.write("notes.txt", "text");
  EXPECT_EQ(call("keyChooseAndAnalyzeFile")->result, (json{{"error", "unreadable"}}));
  chosen = tone("chord.wav", 261.63);
  auto answer = call("keyChooseAndAnalyzeFile")->result.value();
  EXPECT_EQ(answer["file"], "chord.wav");
  EXPECT_TRUE(answer.contains("name"));
}

}  // namespace
