/*
 * Checks the two JSON forms of a composition and the rule for calling one empty. The stored form
 * is strict: it must give back an equal composition, and a wrong type throws. The page form is
 * read leniently and leaves out the effect chains and the former EQ knobs, so its round trip is
 * compared with a copy that has those cleared. Both trips run over the same four samples, of which
 * everyField also serves the normalizing test.
 */
#include "compose/TrackComposition.h"

#include "platform/formats/JsonDecode.h"

#include <gtest/gtest.h>

using nlohmann::json;

namespace {

FXSlotSetting delay(std::optional<std::string> state = std::nullopt) {
  return FXSlotSetting{"61756678.64656c79.6170706c", "AUDelay", std::move(state), false};
}

// Values differ from the defaults on purpose, because a field lost on the way would otherwise come
// back equal. That is why pitchOn and gainOn, true by default, are false here. A new field needs a
// value here too, or the round trips cannot notice its loss.
TrackComposition everyField() {
  TrackComposition c;
  c.selectionStart = 1.0;
  c.selectionEnd = 5.0;
  c.trimStart = 0.5;
  c.trimEnd = 6.25;
  c.loopOn = true;
  c.vampOn = true;
  c.reverseOn = true;
  c.vampCycles = 31;
  c.fadeInSeconds = 0.589;
  c.pitchCents = 800;
  c.pitchOn = false;
  c.gainOn = false;
  c.eqOn = true;
  c.gridOn = true;
  c.gainDb = -2.5;
  c.eqLow = 1;
  c.eqMid = -2;
  c.eqHigh = 3;
  // The EQ is set apart from the knobs 1, -2 and 3 above, so the round trip also shows that a
  // stored EQ wins over one worked out from the knobs.
  c.eq.bands[3].frequency = 5000;
  c.eq.bands[3].gain = -4;
  c.fadeOutSeconds = 0.581;
  c.fadeCurve = std::vector<double>{0, 0, 1, 1};
  c.fadeCurveGen = std::vector<bool>{true, false};
  c.fxMode = "fade";
  c.fxLevel = 0.733;
  c.fxCurve = std::vector<double>{0, 0.5, 2, 1};
  c.fxParamCurves = std::vector<FXParamCurve>{{0, "61756678.64656c79.6170706c", 3, "Feedback", {0, 0.1, 1, 0.9}}};
  c.seamFxChain = std::vector<FXSlotSetting>{delay("AAEC")};
  c.seamFxMix = 0.5;
  c.cropToSelection = true;
  c.fxChain = std::vector<FXSlotSetting>{delay(), delay("AQID")};
  c.loopFadeSeconds = 0.4;
  c.loopFadeArmed = true;
  c.loopSeamFromEnd = true;
  c.mirrorLoopOn = true;
  c.reverseApplied = true;
  c.reverseStart = 1.25;
  c.reverseEnd = 4.5;
  c.fadeInShape = 0.6;
  c.fadeOutShape = -0.8;
  c.compFadeIn = 3;
  c.compFadeOut = 2;
  c.fxTail = false;
  return c;
}

struct RoundTripCase {
  const char* name;
  TrackComposition composition;
};

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, StoredFormGivesTheSameComposition) {
  const TrackComposition& c = GetParam().composition;
  // Going through text and back makes the reader see what a file would give it, not the value
  // types held in memory.
  json stored = json::parse(c.toStoredJson().dump());
  EXPECT_EQ(TrackComposition::fromStoredJson(stored), c);
}

TEST_P(RoundTrip, PageFormGivesTheSameCompositionWithoutTheChains) {
  TrackComposition expected = GetParam().composition;
  // The page never sees the chains or the former EQ knobs; it gets the EQ they became.
  expected.fxChain.reset();
  expected.seamFxChain.reset();
  expected.seamFxMix.reset();
  expected.eqLow = expected.eqMid = expected.eqHigh = 0;
  // Page reading turns an empty parameter curve list into an absent one. The empty fade and effect
  // curves in emptyLists are not cleared here, since they must come back empty.
  if (expected.fxParamCurves && expected.fxParamCurves->empty()) expected.fxParamCurves.reset();
  json page = json::parse(GetParam().composition.jsObject().dump());
  EXPECT_EQ(TrackComposition::fromJSONObject(page), expected);
}

TrackComposition legacyEQ() {
  TrackComposition c;
  c.eqLow = 3;
  c.eqHigh = -6;
  // The EQ is already converted from the knobs, so the page trip can lose the knobs and still keep
  // the sound settings they stood for.
  c.eq = EQSettings::fromLegacy(3, 0, -6);
  return c;
}

TrackComposition emptyLists() {
  // An empty list and an absent one are different values, and both forms must keep these curves
  // present but empty.
  TrackComposition c;
  c.fadeCurve = std::vector<double>{};
  c.fadeCurveGen = std::vector<bool>{};
  c.fxCurve = std::vector<double>{};
  c.fxChain = std::vector<FXSlotSetting>{};
  return c;
}

// Four samples times two tests gives eight cases. The sample name becomes part of the test name,
// so it must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Compositions, RoundTrip,
                         testing::Values(RoundTripCase{"defaults", TrackComposition{}},
                                         RoundTripCase{"everyField", everyField()},
                                         RoundTripCase{"legacyEQ", legacyEQ()},
                                         RoundTripCase{"emptyLists", emptyLists()}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(TrackComposition, StoredFormToleratesMissingNullAndUnknownKeys) {
  TrackComposition c = TrackComposition::fromStoredJson(
      json::parse(R"({"pitchCents": 300, "selectionStart": null, "futureField": {"x": [1]}, "savedAt": 12.5})"));
  // Null reads as absent and unknown keys are passed over, so pitchCents is all that may differ
  // from a default composition.
  TrackComposition expected;
  expected.pitchCents = 300;
  EXPECT_EQ(c, expected);
  EXPECT_TRUE(c.pitchOn);
  EXPECT_TRUE(c.gainOn);
  EXPECT_EQ(c.fxMode, "off");
}

TEST(TrackComposition, StoredFormWithoutEqTakesTheFormerKnobs) {
  TrackComposition c = TrackComposition::fromStoredJson(json::parse(R"({"eqLow": 4, "eqMid": -1, "eqHigh": 2})"));
  // With no eq key the EQ is built from the three knobs, and the knobs keep their values as well.
  EXPECT_EQ(c.eq, EQSettings::fromLegacy(4, -1, 2));
  EXPECT_EQ(c.eqLow, 4);
}

TEST(TrackComposition, StoredFormRefusesWrongTypes) {
  // Nothing is converted here: 2.5 is no integer and 1 is no boolean, though the page form accepts
  // both. Errors nested in a chain or in the EQ must surface too, as must a root that is not an
  // object.
  for (const char* text : {R"({"selectionStart": "abc"})", R"({"vampCycles": 2.5})", R"({"loopOn": 1})",
                           R"({"fxChain": [{"identifier": 5}]})", R"({"eq": {"bands": "x"}})", R"(5)"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(TrackComposition::fromStoredJson(json::parse(text)), JsonDecode::DecodeError);
  }
}

TEST(TrackComposition, StoredFormWritesEveryPlainFieldAndNoAbsentOne) {
  json stored = TrackComposition{}.toStoredJson();
  EXPECT_EQ(stored.size(), 22u);
  for (const char* key : {"eqLow", "eqMid", "eqHigh", "pitchOn", "fxMode", "eq"})
    EXPECT_TRUE(stored.contains(key)) << key;
  EXPECT_FALSE(stored.contains("vampCycles"));
}

TEST(TrackComposition, PageFormOfTheDefault) {
  json page = TrackComposition{}.jsObject();
  EXPECT_EQ(page.size(), 20u);
  EXPECT_EQ(page["fxMode"], "off");
  EXPECT_EQ(page["hasFxChain"], false);
  EXPECT_EQ(page["eq"]["bands"].size(), 6u);
  for (const char* key : {"eqLow", "fxChain", "seamFxChain", "seamFxMix", "compFadeIn", "fxTail"})
    EXPECT_FALSE(page.contains(key)) << key;

  TrackComposition emptyChain;
  emptyChain.fxChain = std::vector<FXSlotSetting>{};
  // The flag tells whether a chain is set, not whether it holds a plug-in, so an empty list gives
  // true where an absent one gives false.
  EXPECT_EQ(emptyChain.jsObject()["hasFxChain"], true);
}

struct PageReadCase {
  const char* page;
  std::function<bool(const TrackComposition&)> holds;
};

TEST(TrackComposition, PageFormIsReadLoosely) {
  // A value that cannot be used leaves its field at the default and does not throw. 2.9 is cut to
  // 2, while 1e300 fits no integer and leaves vampCycles unset. Numbers stand in for booleans. An
  // EQ without bands falls back to the knobs, so eqMid 2 gives fromLegacy(0, 2, 0). Chains and
  // their mix are ignored even when the page sends them.
  const std::vector<PageReadCase> cases = {
      {R"({})", [](const auto& c) { return c == TrackComposition{}; }},
      {R"({"vampCycles": 2.9})", [](const auto& c) { return c.vampCycles == 2; }},
      {R"({"vampCycles": 1e300})", [](const auto& c) { return !c.vampCycles; }},
      {R"({"loopOn": 1, "pitchOn": 0})", [](const auto& c) { return c.loopOn && !c.pitchOn; }},
      {R"({"fxTail": true})", [](const auto& c) { return c.fxTail == true; }},
      {R"({"fxMode": 3})", [](const auto& c) { return c.fxMode == "off"; }},
      {R"({"pitchCents": "x"})", [](const auto& c) { return c.pitchCents == 0; }},
      {R"({"eqLow": 3})", [](const auto& c) { return c.eqLow == 3 && c.eq == EQSettings::fromLegacy(3, 0, 0); }},
      {R"({"eq": {"bands": []}, "eqMid": 2})", [](const auto& c) { return c.eq == EQSettings::fromLegacy(0, 2, 0); }},
      {R"({"fadeCurve": "x"})", [](const auto& c) { return !c.fadeCurve; }},
      {R"({"fadeCurve": [0, 1, 2, 0.5]})",
       [](const auto& c) {
         return c.fadeCurve == std::vector<double>{0, 1, 2, 0.5};
       }},
      // A list with a stray element is refused whole: skipping it would pair each time with the
      // next pair's time.
      {R"({"fadeCurve": [0, "x", 1, 0.5]})", [](const auto& c) { return !c.fadeCurve; }},
      {R"({"fxCurve": [0, 1, null, 0.5]})", [](const auto& c) { return !c.fxCurve; }},
      {R"({"fadeCurveGen": [1, 0, true]})",
       [](const auto& c) {
         return c.fadeCurveGen == std::vector<bool>{true, false, true};
       }},
      {R"({"fadeCurveGen": [1, "y"]})", [](const auto& c) { return !c.fadeCurveGen; }},
      {R"({"fxParamCurves": []})", [](const auto& c) { return !c.fxParamCurves; }},
      {R"({"fxChain": [{"identifier": "a", "displayName": "A", "bypassed": false}], "hasFxChain": true, "seamFxMix": 0.3})",
       [](const auto& c) { return !c.fxChain && !c.seamFxChain && !c.seamFxMix; }},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.page);
    EXPECT_TRUE(item.holds(TrackComposition::fromJSONObject(json::parse(item.page))));
  }
}

TEST(TrackComposition, EmptinessIsJudgedAfterNormalizing) {
  struct Case {
    const char* name;
    std::function<void(TrackComposition&)> change;
    bool empty;
  };
  // Two cycles is the default count and says nothing while vamp is off, so it still counts as
  // empty; 5 is the user's own choice and must be kept. With vamp on, the switch alone makes the
  // composition worth keeping.
  const std::vector<Case> cases = {
      {"default", [](auto&) {}, true},
      {"empty chain", [](auto& c) { c.fxChain = std::vector<FXSlotSetting>{}; }, true},
      {"empty curves and chains",
       [](auto& c) {
         c.fxChain = c.seamFxChain = std::vector<FXSlotSetting>{};
         c.fxParamCurves = std::vector<FXParamCurve>{};
         c.fadeCurve = c.fxCurve = std::vector<double>{};
       },
       true},
      {"default cycles while off", [](auto& c) { c.vampCycles = 2; }, true},
      {"own cycles while off", [](auto& c) { c.vampCycles = 5; }, false},
      {"switch on with default cycles",
       [](auto& c) {
         c.vampOn = true;
         c.vampCycles = 2;
       },
       false},
      {"armed loop fade", [](auto& c) { c.loopFadeArmed = true; }, false},
      {"fade shape", [](auto& c) { c.fadeInShape = 0.6; }, false},
      {"former knob", [](auto& c) { c.eqLow = 1; }, false},
      {"chain with a plug-in", [](auto& c) { c.fxChain = std::vector<FXSlotSetting>{delay()}; }, false},
      {"pitch with an empty chain",
       [](auto& c) {
         // The empty chain is dropped as meaningless, but that must not hide the pitch beside it.
         c.pitchCents = 300;
         c.fxChain = std::vector<FXSlotSetting>{};
       },
       false},
  };
  for (const auto& item : cases) {
    TrackComposition c;
    item.change(c);
    EXPECT_EQ(c.isEmpty(), item.empty) << item.name;
  }
}

TEST(TrackComposition, NormalizingKeepsContent) {
  TrackComposition c = everyField();
  // The sample has vamp on with 31 cycles. Off with 2 is the pair that normalizing clears.
  c.vampOn = false;
  c.vampCycles = 2;
  TrackComposition n = c.normalizedForComparison();
  EXPECT_FALSE(n.vampCycles);
  EXPECT_EQ(n.fxChain, c.fxChain);
  // Clearing this one field by hand must make the two equal, which shows that normalizing changed
  // nothing else in a full composition.
  c.vampCycles.reset();
  EXPECT_EQ(n, c);
}

}  // namespace
