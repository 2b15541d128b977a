/*
 * Merges a session's compositions into a CompositionStore and checks the time each one gets: the
 * session's own stamp, else the file time passed in.
 */
#include "sessions/SessionCompositions.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

TEST(SessionCompositions, MergeTakesTheSessionsStampsOrTheFileTime) {
  TempFolder temp;
  CompositionStore store(temp.file("compositions.json"), {});
  // Differs from both expected stamps, so neither 1234 nor 1400 can come from the store's clock.
  store.clock = [] { return 1000.0; };
  const Session session = Session::fromJson(nlohmann::json::parse(
      R"({"compositions": {"/s/a.wav": {"pitchCents": 111}, "/s/b.wav": {"pitchCents": 222}},
          "compositionSavedAt": {"/s/a.wav": 1234}})"));
  auto outcome = SessionCompositions::adopt(store, session, 1400.0);
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(*outcome);
  EXPECT_EQ((*outcome)->added, (std::vector<std::string>{"/s/a.wav", "/s/b.wav"}));
  EXPECT_EQ(store.savedAt("/s/a.wav"), 1234);
  EXPECT_EQ(store.savedAt("/s/b.wav"), 1400);
  EXPECT_EQ(store.composition("/s/b.wav")->pitchCents, 222);

  auto none = SessionCompositions::adopt(store, Session::fromJson(nlohmann::json::parse(R"({"folders": []})")), 1400.0);
  ASSERT_TRUE(none);
  // Without compositions the call still succeeds, but carries no merge result.
  EXPECT_FALSE(*none);
}
