/*
 * Checks the text and JSON forms that effect settings pass through: dotted plug-in identifiers,
 * Base64 property-list state, automation curves and the parameter description built from live
 * units. Most tests run a table or a literal document through a decoder and set accepted input
 * beside near misses that must be refused. Curves are read both by the lenient reader, which skips
 * bad entries, and by the strict one, which throws. The last test hands stub units to the
 * describer and compares the whole JSON result.
 */
#include <gtest/gtest.h>

#include "fx/Base64.h"
#include "fx/FXParamAutomation.h"
#include "fx/FXParamCurve.h"
#include "fx/FXPluginIdentifier.h"
#include "fx/FXStateCoding.h"
#include "platform/queues/Log.h"

// Pins the grammar: three hexadecimal fields of at most 32 bits, split at dots with empty pieces
// ignored, so stray dots do no harm. One leading sign is accepted, yet "-0" gives 0 while "-1" is
// refused. "100000000" is 2^32, one more than a field holds.
TEST(FXPluginIdentifier, DecodeTable) {
  struct Case {
    const char* text;
    std::optional<ComponentCode> expected;
  };
  const ComponentCode dely{0x61756678, 0x64656c79, 0x6170706c};
  const Case cases[] = {
      {"61756678.64656c79.6170706c", dely},
      {"61756678.64656C79.6170706C", dely},
      {".61756678..64656c79.6170706c.", dely},
      {"1.2.3", ComponentCode{1, 2, 3}},
      {"+1.2.3", ComponentCode{1, 2, 3}},
      {"-0.2.3", ComponentCode{0, 2, 3}},
      {"61756678.64656c79", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"100000000.2.3", std::nullopt},
      {"0x1.2.3", std::nullopt},
      {"1 .2.3", std::nullopt},
      {"-1.2.3", std::nullopt},
      {"+.2.3", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = FXPluginIdentifier::decode(c.text);
    EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    // A mismatch in presence is already recorded above without ending the loop, so both sides are
    // tested before either is dereferenced.
    if (got && c.expected) {
      EXPECT_EQ(*got, *c.expected) << c.text;
    }
  }
  EXPECT_EQ(FXPluginIdentifier::format(*FXPluginIdentifier::decode("61756678.64656C79.6170706C")),
            "61756678.64656c79.6170706c");
}

TEST(FXStateCoding, RoundTripsAndRejects) {
  auto empty = FXStateCoding::encode(PlistValue::makeDictionary());
  ASSERT_TRUE(empty);
  // An empty dictionary still gives text, which keeps it apart from the absent state that nullopt
  // stands for.
  EXPECT_FALSE(empty->empty());
  auto back = FXStateCoding::decode(empty);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->keys.empty());

  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>a</key><integer>3</integer>"
      "</dict></plist>";
  auto fromXml = FXStateCoding::decode(Base64::encode(xml));
  ASSERT_TRUE(fromXml);
  EXPECT_EQ(fromXml->find("a")->integer, 3);

  std::string withBreak = *empty;
  // Index 4 lies between two four-character Base64 groups, so every group stays whole and the
  // break alone causes the refusal.
  withBreak.insert(4, "\n");
  EXPECT_FALSE(FXStateCoding::decode(withBreak));
  // Being a well-formed property list is not enough: the root has to be a dictionary.
  const std::string arrayXml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>";
  EXPECT_FALSE(FXStateCoding::decode(Base64::encode(arrayXml)));
  EXPECT_FALSE(FXStateCoding::decode(std::nullopt));
  EXPECT_FALSE(FXStateCoding::encode(std::nullopt));
}

TEST(FXStateCoding, InvalidStateIsLoggedAndDropped) {
  std::vector<std::string> lines;
  // The capture writes into a local vector, so it is removed before the first ASSERT that could
  // leave the test early.
  Log::setCapture([&](const std::string& l) { lines.push_back(l); });
  PlistValue bad = PlistValue::makeDictionary();
  bad.set("x", PlistValue::makeInvalid());
  EXPECT_FALSE(FXStateCoding::encode(bad));
  Log::setCapture(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "TAMBRELIX: FXStateCoding - fullState is not a valid property list, skipping");
}

TEST(FXParamCurve, PageFormIsLenient) {
  // Two of the four entries survive: a numeric identifier or missing points drops an entry, while
  // a missing name becomes "" and slot 1.7 is cut to 1.
  auto curves = FXParamCurve::fromJSON(nlohmann::json::parse(R"([
    {"slot": 1.7, "identifier": "a", "address": 3, "points": [0, 0.5, 1, 1]},
    {"slot": 0, "identifier": 5, "address": 3, "points": []},
    {"slot": 0, "identifier": "b", "address": 3},
    {"slot": 2, "identifier": "c", "address": 4, "name": "Mix", "points": [2, 0.3, 1, 1.4, 3]}
  ])"));
  ASSERT_EQ(curves.size(), 2u);
  EXPECT_EQ(curves[0].slot, 1);
  EXPECT_EQ(curves[0].name, "");
  EXPECT_EQ(curves[0].points, (std::vector<double>{0, 0.5, 1, 1}));
  // From [2, 0.3, 1, 1.4, 3] the trailing 3 has no partner and is dropped. The pairs are then
  // ordered by time and levels limited to 1, giving (1, 1) and (2, 0.3).
  auto pairs = curves[1].pairs();
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].t, 1);
  EXPECT_EQ(pairs[0].v, 1);
  EXPECT_EQ(pairs[1].t, 2);
  EXPECT_DOUBLE_EQ(pairs[1].v, 0.3);
  // A root other than an array gives no curves instead of an exception.
  for (const char* text : {"{}", "\"x\"", "null"})
    EXPECT_TRUE(FXParamCurve::fromJSON(nlohmann::json::parse(text)).empty());
}

TEST(FXParamCurve, PointsWithANonNumberDropTheCurveNotOneElement) {
  // Dropping one element of the flat list would turn every later level into a time.
  for (const char* points : {R"([0, "x", 1, 0.5])", R"([0, 0.5, null, 1])", R"([0, 0.5, 1, [1]])",
                             R"([true, 0.5, 1, 1])", R"([0, 0.5, 1, {"v": 1}])"}) {
    SCOPED_TRACE(points);
    auto list = nlohmann::json::array();
    list.push_back({{"slot", 0}, {"identifier", "a"}, {"address", 1}, {"points", nlohmann::json::parse(points)}});
    list.push_back({{"slot", 1}, {"identifier", "b"}, {"address", 2}, {"points", {0, 0.25, 1, 0.75}}});
    auto curves = FXParamCurve::fromJSON(list);
    ASSERT_EQ(curves.size(), 1u) << "the malformed curve is dropped, its neighbour kept";
    EXPECT_EQ(curves[0].identifier, "b");
    EXPECT_EQ(curves[0].points, (std::vector<double>{0, 0.25, 1, 0.75}));
  }
}

TEST(FXParamCurve, EvaluationTable) {
  std::vector<FXParamCurve::Pair> ramp{{0, 0}, {2, 1}};
  struct Case {
    double x, expected;
  };
  // At 0.5 the ramp from (0, 0) to (2, 1) has covered a quarter of its length, hence 0.25. Outside
  // the curve the nearest end value holds.
  for (Case c : {Case{0.5, 0.25}, Case{-1, 0}, Case{5, 1}})
    EXPECT_DOUBLE_EQ(FXParamCurve::evaluate(ramp, c.x), c.expected);
  // Two points at the same time make a jump. Exactly at 1 the earlier level 0.2 counts; at 1.5 the
  // value lies halfway between 0.8 and 1, which is 0.9.
  std::vector<FXParamCurve::Pair> step{{0, 0}, {1, 0.2}, {1, 0.8}, {2, 1}};
  EXPECT_DOUBLE_EQ(FXParamCurve::evaluate(step, 1), 0.2);
  EXPECT_NEAR(FXParamCurve::evaluate(step, 1.5), 0.9, 1e-12);
  // A curve without points evaluates to full level, not to silence.
  EXPECT_EQ(FXParamCurve::evaluate({}, 3), 1.0);
}

TEST(FXParamCurve, StoredFormIsStrict) {
  FXParamCurve c{1, "id", 7, "Gain", {0, 0.5}};
  // Going through dump and parse compares what survives as text, not just the JSON object in
  // memory.
  EXPECT_EQ(FXParamCurve::fromStoredJson(nlohmann::json::parse(c.toJson().dump())), c);
  // Only the name is missing here, which the page form would have accepted as "".
  auto noName = nlohmann::json::parse(R"({"slot":1,"identifier":"id","address":7,"points":[]})");
  EXPECT_ANY_THROW(FXParamCurve::fromStoredJson(noName));
}

namespace {

// A unit with a fixed parameter list and values.
class ListedUnit : public PluginInstance {
 public:
  std::string unitName;
  std::vector<PluginParameter> list;
  std::map<uint64_t, float> values;
  ComponentCode code() const override { return {0x61756678, 0x1234abcd, 0x6c763220}; }
  std::string name() const override { return unitName; }
  std::vector<PluginParameter> parameters() const override { return list; }
  // An address without a stored value answers nullopt, which is how the test reaches the fallback
  // to a parameter's default.
  std::optional<float> parameterValue(uint64_t address) const override {
    auto it = values.find(address);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  bool supportsChannels(int, int) const override { return true; }
  std::optional<PlistValue> fullState() override { return std::nullopt; }
  bool setFullState(const PlistValue&) override { return false; }

 protected:
  std::shared_ptr<Kernel> createKernel(double, int, int, const std::shared_ptr<Kernel>&) override { return nullptr; }
  bool applyParameter(uint64_t, float) override { return true; }
};

}  // namespace

TEST(FXParamAutomation, DescribesWritableRangedParametersPerUnit) {
  constexpr uint32_t readOnly = PluginParameter::flagReadable;
  auto first = std::make_shared<ListedUnit>();
  first->unitName = "Own Name";
  // Only parameters 1 and 4 should be described: Meter lacks the writable flag and Fixed has an
  // empty range. Values are normalised to the range, so Gain at 5 within -10 to 10 gives 15 / 20 =
  // 0.75, and Mix, with no stored value, uses its default 0.5.
  first->list = {{1, "Gain", -10, 10, 0, "dB"},
                 {2, "Meter", 0, 1, 0, "", readOnly},
                 {3, "Fixed", 5, 5, 5, ""},
                 {4, "Mix", 0, 1, 0.5f, ""}};
  first->values = {{1, 5}};
  auto second = std::make_shared<ListedUnit>();
  auto third = std::make_shared<ListedUnit>();
  third->unitName = "Third";
  // One setting for three units: slot 0 takes identifier and name from it, ahead of the unit's
  // "Own Name". The others fall back to their own code and name, and an empty name becomes
  // "Plugin".
  std::vector<FXSlotSetting> slots = {{"a.b.c", "Slot Name", std::nullopt, false}};
  auto described = FXParamAutomation::describe({first, second, third}, slots);
  // The ordered JSON type keeps keys as inserted and compares them in that order, so moving a key
  // in the output fails the test too.
  auto expected = nlohmann::ordered_json::parse(R"([
    {"slot": 0, "identifier": "a.b.c", "displayName": "Slot Name", "params": [
      {"address": 1, "name": "Gain", "min": -10.0, "max": 10.0, "unit": "dB", "value": 0.75},
      {"address": 4, "name": "Mix", "min": 0.0, "max": 1.0, "unit": "", "value": 0.5}]},
    {"slot": 1, "identifier": "61756678.1234abcd.6c763220", "displayName": "Plugin", "params": []},
    {"slot": 2, "identifier": "61756678.1234abcd.6c763220", "displayName": "Third", "params": []}
  ])");
  EXPECT_EQ(described, expected) << described.dump(1);
}
