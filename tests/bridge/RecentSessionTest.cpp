/*
 * Adds session paths and reads the list back from the settings. A second spelling of a listed path
 * ("/u/./a.tambrelix") replaces the first and moves to the front, while the template session
 * leaves the list as it was.
 */
#include "BridgeFixture.h"

using RecentSession = BridgeFixture;

TEST_F(RecentSession, RecordsInFrontAndKeepsTheListOtherwise) {
  bridge->addRecentSession("/u/a.tambrelix");
  bridge->addRecentSession("/u/b.tambrelix");
  bridge->addRecentSession("/u/./a.tambrelix");
  EXPECT_EQ(settings->settings().recentSessionPaths, (std::vector<std::string>{"/u/./a.tambrelix", "/u/b.tambrelix"}));
  AppSettings withDefault = settings->settings();
  withDefault.templateSessionPath = "/u/Default.tambrelix";
  ASSERT_FALSE(settings->update(withDefault));
  bridge->addRecentSession("/u/Default.tambrelix");
  EXPECT_EQ(settings->settings().recentSessionPaths, (std::vector<std::string>{"/u/./a.tambrelix", "/u/b.tambrelix"}));
}
