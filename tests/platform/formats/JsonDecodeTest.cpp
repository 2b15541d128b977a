#include "platform/formats/JsonDecode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using nlohmann::json;

namespace {

struct Record {
  bool flag = true;
  int64_t count = 7;
  double level = 0.5;
  float gain = 1;
  std::string name = "n";
  std::vector<std::string> tags;
  std::map<std::string, bool> seen;
  std::optional<int> limit;
};

std::optional<Record> decode(const std::string& text) {
  auto value = JsonDecode::parse(text);
  if (!value) return std::nullopt;
  try {
    JsonDecode::requireObject(*value);
    Record r;
    JsonDecode::read(*value, "flag", r.flag);
    JsonDecode::read(*value, "count", r.count);
    JsonDecode::read(*value, "level", r.level);
    JsonDecode::read(*value, "gain", r.gain);
    JsonDecode::read(*value, "name", r.name);
    JsonDecode::read(*value, "tags", r.tags);
    JsonDecode::read(*value, "seen", r.seen);
    JsonDecode::read(*value, "limit", r.limit);
    return r;
  } catch (const JsonDecode::DecodeError&) {
    return std::nullopt;
  }
}

}  // namespace

TEST(JsonDecode, WrongTypesFailTheRecordMissingKeysKeepDefaults) {
  const struct {
    const char* text;
    bool decodes;
  } cases[] = {
      {"{}", true},
      {R"({"flag": null, "count": null})", true},
      {R"({"unknown": [1, 2]})", true},
      {R"({"count": 5.0})", true},
      {R"({"level": 3})", true},
      {R"({"flag": 1})", false},
      {R"({"flag": "true"})", false},
      {R"({"count": 5.5})", false},
      {R"({"count": "5"})", false},
      {R"({"name": 5})", false},
      {R"({"tags": "a"})", false},
      {R"({"tags": ["a", 1]})", false},
      {R"({"tags": ["a", null]})", false},
      {R"({"seen": {"x": 1}})", false},
      {R"({"limit": 3000000000})", false},
      {R"({"level": 1e300, "gain": -3.4e38})", true},
      {R"({"gain": 1e300})", false},
      {R"({"gain": -1e39})", false},
      {"[]", false},
      {"not json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.text).has_value(), c.decodes) << c.text;

  auto r = decode(R"({"count": 5.0, "level": 3, "flag": null, "tags": ["a"], "limit": 4})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->count, 5);
  EXPECT_EQ(r->level, 3.0);
  EXPECT_TRUE(r->flag);
  EXPECT_EQ(r->name, "n");
  EXPECT_EQ(r->tags, std::vector<std::string>{"a"});
  EXPECT_EQ(r->limit, 4);
}

TEST(JsonDecode, RequiredKeysAndFiniteNumbers) {
  std::string out;
  EXPECT_THROW(JsonDecode::require(json::object(), "k", out), JsonDecode::DecodeError);
  EXPECT_THROW(JsonDecode::require(json{{"k", nullptr}}, "k", out), JsonDecode::DecodeError);
  EXPECT_TRUE(JsonDecode::allNumbersFinite(json{{"a", {1, 2.5, "x"}}}));
  EXPECT_FALSE(JsonDecode::allNumbersFinite(json{{"a", {{"b", std::nan("")}}}}));
  EXPECT_FALSE(JsonDecode::allNumbersFinite(json::array({HUGE_VAL})));
}

TEST(JsonDecode, NestingDeeperThanTheLimitIsRefused) {
  auto nested = [](int depth, const char* open, const char* close) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  };
  const int limit = JsonDecode::maxDepth;
  struct Case {
    std::string text;
    bool parses;
  };
  const Case cases[] = {
      {nested(limit, "[", "]"), true},
      {nested(limit + 1, "[", "]"), false},
      {"{\"a\":" + nested(limit, "[", "]") + "}", false},
      {nested(150000, "{\"k\":", "}"), false},
      // Brackets inside strings, escaped quotes included, are text.
      {"[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]", true},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonDecode::parse(c.text).has_value(), c.parses) << c.text.substr(0, 40);
}

TEST(JsonDecode, AnOrderedValueCopiesAsItsTextParsesBack) {
  using ordered = nlohmann::ordered_json;
  // Each node's kind, not only its value: an unsigned 5 equals a signed 5.
  std::function<bool(const json&, const json&)> alike = [&](const json& a, const json& b) {
    if (a.type() != b.type() || a != b) return false;
    if (a.is_structured()) {
      auto i = a.begin();
      for (auto j = b.begin(); j != b.end(); ++i, ++j)
        if ((a.is_object() && i.key() != j.key()) || !alike(*i, *j)) return false;
    }
    return true;
  };
  const ordered cases[] = {
      ordered::parse(R"({"z": 1, "a": [-3, 0, 2.5, -0.0, 1e300], "m": {"y": true, "b": null, "s": "dør\u0001"}})"),
      ordered(int64_t(7)),
      ordered(int64_t(-7)),
      ordered(uint64_t(18446744073709551615u)),
      ordered(std::nan("")),
      ordered::array({HUGE_VAL, -HUGE_VAL, 1.0, int64_t(0)}),
      ordered::object(),
      ordered::array(),
  };
  for (const auto& value : cases)
    EXPECT_TRUE(alike(JsonDecode::fromOrdered(value), json::parse(value.dump()))) << value.dump();
}
