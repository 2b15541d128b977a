#include "state/SharedMap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using Map = SharedMap<int>;
using Model = std::map<std::string, int>;

// Keys that sort as their numbers do, so a test can aim at the edges of the pieces.
std::string key(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "k%06d", i);
  return text;
}

Model modelOf(int count, int step = 1) {
  Model model;
  for (int i = 0; i < count; ++i) model[key(i * step)] = i;
  return model;
}

// The map read every way it can be read, as the plain map would be.
void expectSame(const Map& map, const Model& model) {
  ASSERT_EQ(map.size(), model.size());
  EXPECT_EQ(map.empty(), model.empty());
  EXPECT_EQ(map.toMap(), model);
  for (const auto& [k, value] : model) {
    ASSERT_TRUE(map.find(k)) << k;
    EXPECT_EQ(*map.find(k), value) << k;
  }
  for (const char* absent : {"", "a", "k", "k0000005x", "zz"}) {
    EXPECT_EQ(map.contains(absent), model.contains(absent)) << absent;
  }
}

// Changes across the pieces a large map is kept in (their first and last keys, before the first
// key, past the last, a piece grown until it splits, a piece emptied, many updates at once), each
// checked against a plain map given the same change, while the map changed from stays as it was.
TEST(SharedMap, ChangesReadAsAPlainMapAndLeaveTheOldMapAsItWas) {
  using Change = std::function<void(Map&, Model&)>;
  auto setting = [](std::string k, int value) -> Change {
    return [k, value](Map& map, Model& model) {
      map.set(k, value);
      model[k] = value;
    };
  };
  auto erasing = [](std::string k) -> Change {
    return [k](Map& map, Model& model) { EXPECT_EQ(map.erase(k), model.erase(k) == 1) << k; };
  };
  auto settingMany = [](Model updates) -> Change {
    return [updates](Map& map, Model& model) {
      map = map.setting(std::vector<Map::Entry>(updates.begin(), updates.end()));
      for (const auto& [k, value] : updates) model[k] = value;
    };
  };
  auto all = [](std::vector<Change> changes) -> Change {
    return [changes](Map& map, Model& model) {
      for (const auto& change : changes) change(map, model);
    };
  };
  std::vector<Change> growOnePiece, emptyFirstPiece, eraseEverything;
  for (int i = 0; i < 600; ++i) growOnePiece.push_back(setting(key(1000 + 2 * i) + "x", i));
  for (int i = 0; i < 256; ++i) emptyFirstPiece.push_back(erasing(key(i * 2)));
  for (int i = 0; i < 1000; ++i) eraseEverything.push_back(erasing(key(i * 2)));
  Model interleaved, wide;
  for (int i = 0; i < 700; ++i) interleaved[key(2 * i + 1)] = -i;
  for (int i = 0; i < 1000; i += 97) wide[key(2 * i)] = 5000 + i;

  struct Case {
    const char* name;
    int size;
    Change change;
  };
  const std::vector<Case> cases = {
      {"a set into an empty map", 0, setting("a", 1)},
      {"an erase from an empty map", 0, erasing("a")},
      {"a new key before the first", 1000, setting("a", 7)},
      {"a new key past the last", 1000, setting("zz", 7)},
      {"the first key of the second piece changed", 1000, setting(key(512), 9)},
      {"the last key of the first piece changed", 1000, setting(key(510), 9)},
      {"a new key between two pieces", 1000, setting(key(511), 9)},
      {"an absent key erased", 1000, erasing(key(3))},
      {"the first key of a piece erased", 1000, erasing(key(512))},
      {"a piece grown past twice its size", 1000, all(growOnePiece)},
      {"the first piece emptied", 1000, all(emptyFirstPiece)},
      {"every key erased, then one set", 1000, all({all(eraseEverything), setting("b", 2)})},
      {"many new keys between the old ones", 1000, settingMany(interleaved)},
      {"a few keys replaced across pieces", 1000, settingMany(wide)},
      {"many keys set into an empty map", 0, settingMany(interleaved)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Model before = modelOf(c.size, 2);
    Map map(before);
    const Map kept = map;
    Model model = before;
    c.change(map, model);
    expectSame(map, model);
    expectSame(kept, before);
    EXPECT_EQ(map == kept, model == before);
  }
}

}  // namespace
