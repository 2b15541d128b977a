/*
 * Checks equalizer settings on their way between four forms: the audio unit's bands, strict stored
 * JSON, lenient page JSON and the older three-gain form. Values are clamped only when applied to a
 * unit, so the settings and their stored form keep what was entered. Stored JSON with a wrong
 * field throws, whereas page JSON falls back to the flat band's value for each field it can't use
 * and gives nullopt only when the overall shape is wrong.
 */
#include "audio/EQSettings.h"

#include "platform/formats/JsonDecode.h"

#include <gtest/gtest.h>

using nlohmann::json;
using Kind = EQBand::Kind;

TEST(EQSettings, ApplySetsBandsBypassesAndClamps) {
  struct Case {
    const char* name;
    std::function<void(EQSettings&)> edit;
    // The unit as a whole is bypassed when none of its bands is active. A shelf or peak is active
    // when enabled with a gain other than zero, however small; a cut needs only to be enabled,
    // since it works without gain.
    bool unitBypass;
    size_t band;
    EQUnitBand expected;
  };
  const Case cases[] = {
      {"flat: shelf bypassed, unit bypassed",
       [](EQSettings&) {},
       true,
       1,
       {EQFilterType::lowShelf, 120, 1.0f, 0, true}},
      {"flat: disabled cut bypassed", [](EQSettings&) {}, true, 0, {EQFilterType::highPass, 40, 0.7f, 0, true}},
      {"enabled loCut at gain 0 is active",
       [](EQSettings& s) { s.bands[0].enabled = true; },
       false,
       0,
       {EQFilterType::highPass, 40, 0.7f, 0, false}},
      {"peak gain 20 clamps to 12",
       [](EQSettings& s) { s.bands[2].gain = 20; },
       false,
       2,
       {EQFilterType::parametric, 400, 1.2f, 12, false}},
      {"tiny gain is active",
       [](EQSettings& s) { s.bands[3].gain = 0.0001; },
       false,
       3,
       {EQFilterType::parametric, 2500, 1.2f, 0.0001f, false}},
      {"frequency and bandwidth low clamps",
       [](EQSettings& s) {
         // EQBand lists gain before bandwidth and EQUnitBand bandwidth before gain, so the 3 here
         // is the gain. Frequency 5 is raised to 20 and bandwidth 0.01 to 0.05.
         s.bands[2] = {Kind::peak, 5, 3, 0.01, true};
       },
       false,
       2,
       {EQFilterType::parametric, 20, 0.05f, 3, false}},
      {"frequency and bandwidth high clamps",
       [](EQSettings& s) {
         // At the upper end, frequency 30000 is lowered to 20000 and bandwidth 9 to 5.
         s.bands[5] = {Kind::hiCut, 30000, 0, 9, true};
       },
       false,
       5,
       {EQFilterType::lowPass, 20000, 5, 0, false}},
      {"disabled band with gain is bypassed",
       [](EQSettings& s) {
         // The gain of 6 is still passed to the unit although the band is bypassed.
         s.bands[4] = {Kind::highShelf, 8000, 6, 1, false};
       },
       true,
       4,
       {EQFilterType::highShelf, 8000, 1, 6, true}},
  };
  for (const auto& c : cases) {
    EQSettings settings = EQSettings::flat();
    c.edit(settings);
    EQUnit unit(6);
    settings.apply(unit);
    EXPECT_EQ(unit.bypass(), c.unitBypass) << c.name;
    EQUnitBand b = unit.band(uint32_t(c.band));
    EXPECT_EQ(b.filterType, c.expected.filterType) << c.name;
    EXPECT_EQ(b.frequency, c.expected.frequency) << c.name;
    EXPECT_EQ(b.bandwidth, c.expected.bandwidth) << c.name;
    EXPECT_EQ(b.gain, c.expected.gain) << c.name;
    EXPECT_EQ(b.bypass, c.expected.bypass) << c.name;
  }
}

TEST(EQSettings, ApplyLeavesSmallUnitsAloneAndExtraBandsUnused) {
  EQUnit small(4);
  small.setBypass(false);
  // With fewer than six bands the unit is left untouched: its bypass stays off, and band 1 stays
  // bypassed although a shelf gain of 3 would have made it active.
  EQSettings::fromLegacy(3, 3, 3).apply(small);
  EXPECT_FALSE(small.bypass());
  EXPECT_TRUE(small.band(1).bypass);

  EQSettings eight = EQSettings::flat();
  eight.bands.push_back({Kind::peak, 100, 5, 1, true});
  eight.bands.push_back({Kind::peak, 200, 5, 1, true});
  EQUnit unit(8);
  eight.apply(unit);
  // Only the first six bands are applied, so the seventh stays bypassed despite its gain. Both
  // JSON forms keep all eight, so nothing is lost on saving.
  EXPECT_TRUE(unit.band(6).bypass);
  EXPECT_EQ(eight.jsObject()["bands"].size(), 8u);
  EXPECT_EQ(EQSettings::fromJson(eight.toJson()), eight);
}

TEST(EQSettings, StoredFormIsStrict) {
  const json good = EQSettings::flat().toJson();
  EXPECT_EQ(EQSettings::fromJson(good), EQSettings::flat());
  struct Case {
    const char* name;
    std::function<void(json&)> damage;
  };
  const Case cases[] = {
      {"no bands", [](json& j) { j.erase("bands"); }},
      {"band without enabled", [](json& j) { j["bands"][0].erase("enabled"); }},
      {"unknown kind", [](json& j) { j["bands"][1]["kind"] = "notch"; }},
      {"gain as text", [](json& j) { j["bands"][2]["gain"] = "3"; }},
      {"enabled as number", [](json& j) { j["bands"][2]["enabled"] = 1; }},
  };
  for (const auto& c : cases) {
    // Each case damages its own copy of a valid form, so the error can come only from that one
    // change.
    json j = good;
    c.damage(j);
    EXPECT_THROW(EQSettings::fromJson(j), JsonDecode::DecodeError) << c.name;
  }
  // Unclamped values and any band count read back as stored.
  json wide = json{
      {"bands",
       json::array({json{{"kind", "peak"}, {"frequency", 5}, {"gain", 40}, {"bandwidth", 9}, {"enabled", true}}})}};
  EXPECT_EQ(EQSettings::fromJson(wide).bands, (std::vector<EQBand>{{Kind::peak, 5, 40, 9, true}}));
}

TEST(EQSettings, PageFormReadsSixBandsOverTheFlatDefault) {
  auto bands = [](size_t n) {
    json list = json::array();
    for (size_t i = 0; i < n; ++i) list.push_back(json::object());
    return list;
  };
  struct Case {
    const char* name;
    json value;
    std::optional<EQSettings> expected;
  };
  EQSettings partial = EQSettings::flat();
  partial.bands[2].gain = 4;
  partial.bands[2].bandwidth = 1;
  partial.bands[2].enabled = false;
  json partialValue = json{{"bands", bands(6)}};
  // The page uses the short keys f, g, bw and on. Numbers and booleans stand in for each other, so
  // bw true reads as 1 and on 0 as false, while the unknown kind leaves the band a peak.
  partialValue["bands"][2] = json{{"kind", "wobble"}, {"g", 4}, {"bw", true}, {"on", 0}};
  EQSettings retyped = EQSettings::flat();
  retyped.bands[0] = {Kind::hiCut, 9000, 0, 0.7, true};
  json retypedValue = json{{"bands", bands(6)}};
  // The text gain is ignored and no bandwidth is given, so both stay at the flat band's 0 and 0.7.
  retypedValue["bands"][0] = json{{"kind", "hiCut"}, {"f", 9000}, {"on", true}, {"g", "loud"}};
  const Case cases[] = {
      {"null", json(), std::nullopt},
      {"array", json::array(), std::nullopt},
      {"no bands", json::object(), std::nullopt},
      {"five bands", json{{"bands", bands(5)}}, std::nullopt},
      {"seven bands", json{{"bands", bands(7)}}, std::nullopt},
      {"a band that is not a dictionary", json{{"bands", json::array({1, 2, 3, 4, 5, 6})}}, std::nullopt},
      {"six empty bands", json{{"bands", bands(6)}}, EQSettings::flat()},
      {"unknown kind keeps the flat kind; booleans are numbers", partialValue, partial},
      {"kind and frequency replaced; text gain ignored", retypedValue, retyped},
  };
  // An empty object takes every field from the flat band at the same index, which is why six of
  // them equal the flat settings. Any other number of bands tried here is refused outright, not
  // padded or cut.
  for (const auto& c : cases) EXPECT_EQ(EQSettings::fromJSONObject(c.value), c.expected) << c.name;

  // The three gains go to the low shelf, the peak in band 2 and the high shelf. That peak also
  // moves from the flat 400 Hz to 1000 Hz; band 3 stays flat and both cuts stay off.
  EQSettings legacy = EQSettings::fromLegacy(3, -2, 1.5);
  EXPECT_EQ(EQSettings::fromJSONObject(legacy.jsObject()), legacy);
  EXPECT_EQ(legacy.bands[2], (EQBand{Kind::peak, 1000, -2, 1.2, true}));
  EXPECT_EQ(legacy.bands[1].gain, 3);
  EXPECT_EQ(legacy.bands[4].gain, 1.5);
  EXPECT_EQ(legacy.bands[3], EQSettings::flat().bands[3]);
  EXPECT_FALSE(legacy.bands[0].enabled);
  EXPECT_FALSE(legacy.bands[5].enabled);
}

TEST(EQSettings, FlatnessCountsOnlyEnabledBands) {
  struct Case {
    const char* name;
    std::vector<EQBand> bands;
    bool flat;
  };
  const Case cases[] = {
      {"empty", {}, true},
      {"enabled zero peak", {{Kind::peak, 400, 0, 1, true}}, true},
      {"disabled gain", {{Kind::peak, 400, 6, 1, false}}, true},
      {"enabled cut", {{Kind::loCut, 40, 0, 1, true}}, false},
      {"enabled tiny gain", {{Kind::peak, 400, 0.0001, 1, true}}, false},
  };
  // This follows the same rule that decides the unit's bypass, and it holds for lists of any
  // length, including an empty one.
  for (const auto& c : cases) EXPECT_EQ(EQSettings{c.bands}.isFlat(), c.flat) << c.name;
}
