/*
 * Pins how a clip is read from JSON, written to it, and turned into a player volume. Two written
 * forms are covered: the stored form, which must read back to an equal clip, and the page form,
 * which leaves pan out. Reading fills gaps and clamps some numbers but throws on a wrong type,
 * while encoding hands back either the text or a reason for failing.
 */
#include "compose/MixTrack.h"

#include "platform/formats/JsonDecode.h"

#include <gtest/gtest.h>
#include <limits>

using nlohmann::json;

TEST(MixTrack, StoredFormFillsMissingKeysWithTheirDefaults) {
  // A null id counts as absent, so reading makes up a 36-character one. The last check reads the
  // same path again and must get a different id.
  MixTrack t = MixTrack::fromStoredJson(json::parse(R"({"path": "/m/kick.wav", "id": null})"));
  EXPECT_EQ(t.id.size(), 36u);
  EXPECT_EQ(t.displayName, "kick.wav");
  EXPECT_EQ(t.trimStart, 0);
  EXPECT_EQ(t.sourceDuration, 0);
  EXPECT_EQ(t.gain, 1.0);
  EXPECT_EQ(t.pan, 0);
  EXPECT_FALSE(t.muted || t.soloed);
  EXPECT_FALSE(t.fadeCurve || t.selectionStart || t.selectionEnd);
  EXPECT_NE(MixTrack::fromStoredJson(json{{"path", "/m/kick.wav"}}).id, t.id);
}

TEST(MixTrack, ReadingTable) {
  struct Case {
    const char* stored;
    double sourceDuration;
    double pan;
    double gain = 1;
  };
  // Without a stored sourceDuration, trimEnd stands in (4.5 gives 4.5), but a stored 9 wins. Pan
  // is clamped to -1..1, so 3 becomes 1. Gain is capped from above, yet -3 is kept as read.
  const Case cases[] = {
      {R"({"path": "/a", "trimEnd": 4.5})", 4.5, 0},
      {R"({"path": "/a", "trimEnd": 4.5, "sourceDuration": 9})", 9, 0},
      {R"({"path": "/a", "pan": 3})", 0, 1},
      {R"({"path": "/a", "pan": -7})", 0, -1},
      {R"({"path": "/a", "pan": -0.25, "future": [1]})", 0, -0.25, 1},
      {R"({"path": "/a", "gain": 1e300})", 0, 0, MixTrack::maxGain},
      {R"({"path": "/a", "gain": -3})", 0, 0, -3},
  };
  for (const auto& c : cases) {
    MixTrack t = MixTrack::fromStoredJson(json::parse(c.stored));
    EXPECT_EQ(t.sourceDuration, c.sourceDuration) << c.stored;
    EXPECT_EQ(t.pan, c.pan) << c.stored;
    EXPECT_EQ(t.gain, c.gain) << c.stored;
  }
}

TEST(MixTrack, RefusesMissingPathAndWrongTypes) {
  const char* refused[] = {
      R"({})",
      R"({"path": null})",
      R"({"path": 5})",
      R"({"path": "/a", "gain": "1"})",
      R"({"path": "/a", "muted": 1})",
      R"({"path": "/a", "fadeCurve": [0, "x", 1, 0.5]})",
      R"({"path": "/a", "id": 7})",
      R"([])",
  };
  for (const char* text : refused) {
    EXPECT_THROW(MixTrack::fromStoredJson(json::parse(text)), JsonDecode::DecodeError) << text;
  }
  // One element without a path fails the whole array, even though the first clip could be read.
  EXPECT_THROW(MixTrack::arrayFromStoredJson(json::parse(R"([{"path": "/a"}, {}])")), JsonDecode::DecodeError);
}

TEST(MixTrack, StoredFormKeepsDeclarationOrderAndOnlyPresentOptionals) {
  MixTrack t;
  t.id = "ID";
  t.path = "/m/a.wav";
  t.displayName = "a";
  t.selectionStart = 1.5;
  auto stored = t.toStoredJson();
  std::vector<std::string> keys;
  for (auto it = stored.begin(); it != stored.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "path", "displayName", "trimStart", "trimEnd", "sourceDuration",
                                            "offsetSeconds", "gain", "pan", "muted", "soloed", "fadeInSeconds",
                                            "fadeOutSeconds", "selectionStart"}));
  EXPECT_EQ(MixTrack::fromStoredJson(json::parse(stored.dump())), t);
}

TEST(MixTrack, PageFormHasTwelveKeysPlusPresentOptionalsAndNoPan) {
  MixTrack t;
  t.path = "/m/a.wav";
  t.pan = 0.5;
  EXPECT_EQ(t.toJSONObject().size(), 12u);
  EXPECT_FALSE(t.toJSONObject().contains("pan"));
  t.fadeCurve = std::vector<double>{0, 1, 2, 0};
  t.selectionEnd = 3;
  EXPECT_EQ(t.toJSONObject().size(), 14u);
  EXPECT_EQ(t.toJSONObject()["fadeCurve"], json::array({0, 1, 2, 0}));
}

TEST(MixTrack, PathBytesThatAreNotUTF8SurviveTheFile) {
  MixTrack t;
  t.id = "X";
  // A lone A9 byte is not valid UTF-8, which the JSON library by default refuses to dump, so the
  // encoder has to carry such bytes in a form that reading turns back.
  t.path = "/m/caf\xA9.wav";
  t.displayName = "caf\xA9.wav";
  auto text = MixTrack::encodeArray({t});
  ASSERT_TRUE(text);
  EXPECT_EQ(MixTrack::arrayFromStoredJson(json::parse(*text)), std::vector<MixTrack>{t});
}

TEST(MixTrack, NonFiniteNumbersAreNotEncoded) {
  MixTrack t;
  t.path = "/a";
  // JSON has no way to write infinity, so encoding must fail with a reason.
  t.offsetSeconds = std::numeric_limits<double>::infinity();
  auto text = MixTrack::encodeArray({t});
  ASSERT_FALSE(text);
  EXPECT_FALSE(text.reason().empty());
}

TEST(MixTrack, AudibleRuleAndPlayerLevels) {
  struct Case {
    bool muted, soloed, anySoloed;
    double gain, volume;
  };
  // Mute beats solo: the row with both set gives 0. Once some clip is soloed, an unsoloed one is
  // silent. A gain of -2 plays as 0, and 1e39, too large for a float, is capped at maxGain.
  const Case cases[] = {
      {false, false, false, 0.5, 0.5},
      {true, false, false, 0.5, 0},
      {false, false, true, 0.5, 0},
      {false, true, true, 0.5, 0.5},
      {true, true, true, 0.5, 0},
      {false, false, false, -2, 0},
      {false, false, false, 1e39, MixTrack::maxGain},
  };
  for (const auto& c : cases) {
    MixTrack t;
    t.muted = c.muted;
    t.soloed = c.soloed;
    t.gain = c.gain;
    EXPECT_EQ(t.playerVolume(c.anySoloed), c.volume) << c.muted << c.soloed << c.anySoloed << c.gain;
  }
}
