#include "bridge/LibraryFixture.h"

#include "audition/PreviewPlayer.h"
#include "bridge/audition/LevelHandlers.h"
#include "platform/files/FileIO.h"
#include "support/AudioFixtures.h"

#include <cmath>

namespace {

using json = nlohmann::json;

class LevelMessages : public LibraryFixture {
 protected:
  std::string write(const std::string& name, const AudioFixtures::Channels& data) {
    std::string path = libraryFolder + "/" + name;
    AudioFixtures::write(path, data, 44100);
    return path;
  }
  // Clicks every 0.5 s over silence.
  AudioFixtures::Channels clicks(uint32_t frames) {
    AudioFixtures::Channels out(1, std::vector<float>(frames, 0.0f));
    for (uint32_t at = 22050; at + 200 < frames; at += 22050)
      for (uint32_t i = 0; i < 200; ++i) out[0][at + i] = 0.8f * float(std::sin(i * 0.3)) * float(200 - i) / 200;
    return out;
  }
};

TEST(LevelRules, GainAndLoopFadeSuggestions) {
  struct GainCase {
    double peak, gain;
  } gains[] = {{0.8912509083747864, 0}, {0.001, 24}, {0, 0}, {1e-6, 0}, {1.0, -1.0}};
  for (const auto& c : gains) EXPECT_NEAR(LevelHandlers::suggestedGain(c.peak), c.gain, 1e-6) << c.peak;
  struct FadeCase {
    double length, correlation, fade;
  } fades[] = {{0.4, 0, 0.05},    {0.4, -0.3, 0.05}, {0.4, 0.5, 0.0415}, {0.4, 1, 0.003},
               {0.4, 1.5, 0.003}, {0, 0.5, 0},       {0.01, 0, 0.00125}};
  for (const auto& c : fades)
    EXPECT_NEAR(LevelHandlers::suggestedLoopFade(c.length, c.correlation), c.fade, 1e-9)
        << c.length << " " << c.correlation;
}

TEST_F(LevelMessages, FileLevelsAreMeasuredOnceForALibraryFileAndOnlyInsideTheLibrary) {
  std::string silent = write("silent.wav", AudioFixtures::constant(2, 44100, 0));
  std::string half = write("half.wav", AudioFixtures::constant(1, 1000, 0.5f));
  ASSERT_TRUE(database->insert({row("silent.wav")}));
  EXPECT_EQ(call("fileLevels", json::array({silent}))->result, (json{{"peakDb", -120}, {"rmsDb", -120}}));
  // Stored for the file's date: the library answers the next request.
  double mtime = *FileIO::modificationTime(silent);
  ASSERT_TRUE(database->cachedLevels(silent, mtime));
  ASSERT_TRUE(database->storeLevels(silent, mtime, -3, -9));
  EXPECT_EQ(call("fileLevels", json::array({silent}))->result, (json{{"peakDb", -3}, {"rmsDb", -9}}));
  auto levels = call("fileLevels", json::array({half}))->result.value();
  EXPECT_NEAR(levels["peakDb"].get<double>(), -6.0206, 1e-3);
  EXPECT_NEAR(levels["rmsDb"].get<double>(), -6.0206, 1e-3);
  for (json body : {json::array(), json::array({"/etc/hostname"}), json::array({libraryFolder + "/none.wav"})})
    EXPECT_EQ(call("fileLevels", body)->result, json(nullptr)) << body;
}

TEST_F(LevelMessages, MessagesOnTheLoadedSound) {
  struct Case {
    const char* name;
    json body;
    std::optional<std::string> error;
  } unloaded[] = {
      {"suggestGain", json::array(), "No track loaded"},
      {"snapTransients", json::array({0.1, 0.2}), "No loaded file or invalid range"},
      {"snapZeroPoints", json::array({0.1, 0.2}), "No loaded file or invalid range"},
      {"snapZeroCrossings", json::array({0.1, 0.2}), "No loaded file or invalid range"},
      {"getTransientMap", json::array({"x"}), "No loaded file"},
  };
  for (const auto& c : unloaded) EXPECT_EQ(call(c.name, c.body)->error, c.error) << c.name;

  auto signal = clicks(44100 * 3);
  float peak = 0;
  for (float x : signal[0]) peak = std::max(peak, std::fabs(x));
  std::string sound = write("clicks.wav", signal);
  ASSERT_TRUE(bridge->previewPlayer().load(sound, false));
  EXPECT_EQ(call("snapTransients", json::array({0.1}))->error, "No loaded file or invalid range");
  EXPECT_EQ(call("getTransientMap", json::array({libraryFolder + "/other.wav"}))->error, "Not loaded yet");

  auto gain = call("suggestGain")->result.value();
  EXPECT_NEAR(gain["gainDb"].get<double>(), 20 * std::log10(0.8912509083747864 / peak), 1e-3);

  auto map = call("getTransientMap", json::array({libraryFolder + "/./x/../clicks.wav"}))->result.value();
  EXPECT_EQ(map["path"], libraryFolder + "/./x/../clicks.wav");
  ASSERT_GE(map["times"].size(), 4u);
  EXPECT_NEAR(map["times"][0].get<double>(), 0.5, 0.01);
  EXPECT_EQ(map["times"].size(), map["strength"].size());

  auto snapped = call("snapTransients", json::array({0.45, 1.04, "high"}))->result.value();
  EXPECT_NEAR(snapped["start"].get<double>(), 0.5, 0.01);
  EXPECT_NEAR(snapped["end"].get<double>(), 1.0, 0.01);

  auto seam = call("snapZeroCrossings", json::array({1.5, 0.5}))->result.value();
  EXPECT_EQ(seam["start"], 0.5);
  EXPECT_EQ(seam["end"], 1.5);
  if (seam.contains("correlation")) {
    EXPECT_NEAR(seam["loopFadeSeconds"].get<double>(),
                LevelHandlers::suggestedLoopFade(1.0, seam["correlation"].get<double>()), 1e-12);
  }

  auto quiet = call("snapZeroPoints", json::array({0.2, 0.7}))->result.value();
  EXPECT_GE(quiet["start"].get<double>(), 0.15);
  EXPECT_LE(quiet["end"].get<double>(), 0.75);
}

// Numbers past the sound are taken at its ends, as a seek takes them.
TEST_F(LevelMessages, SnapsStayInsideTheLoadedSound) {
  std::string sound = write("clicks.wav", clicks(44100 * 3));
  ASSERT_TRUE(bridge->previewPlayer().load(sound, false));
  double length = bridge->previewPlayer().sourceDuration();
  ASSERT_NEAR(length, 3.0, 0.01);
  for (const char* name : {"snapZeroCrossings", "snapTransients", "snapZeroPoints"})
    for (const json& body : {json::array({-1e308, 1e308}), json::array({1e308, -1e308}), json::array({-5.0, 1e308})}) {
      SCOPED_TRACE(std::string(name) + " " + body.dump());
      auto answer = call(name, body);
      ASSERT_TRUE(answer->result && answer->result->is_object());
      for (const char* key : {"start", "end"}) {
        EXPECT_GE((*answer->result)[key].get<double>(), 0.0) << key;
        EXPECT_LE((*answer->result)[key].get<double>(), length) << key;
      }
    }
  auto whole = call("snapZeroCrossings", json::array({-1e308, 1e308}))->result.value();
  EXPECT_EQ(whole["start"], 0.0);
  EXPECT_EQ(whole["end"], length);
}

TEST_F(LevelMessages, SeamQualityIsABareNumberOrNull) {
  std::string sine = write("sine.wav", AudioFixtures::testSignal(1, 44100));
  auto answer = call("fileSeamQuality", json::array({sine}));
  EXPECT_TRUE(answer->result->is_number() || answer->result->is_null()) << *answer->result;
  EXPECT_EQ(call("fileSeamQuality", json::array({"/etc/hostname"}))->result, json(nullptr));
  EXPECT_EQ(call("fileSeamQuality", json::array({libraryFolder + "/none.wav"}))->result, json(nullptr));
}

}  // namespace
