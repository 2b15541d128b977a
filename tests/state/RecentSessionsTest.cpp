#include "state/RecentSessions.h"

#include <gtest/gtest.h>
#include <unistd.h>

TEST(RecentSessions, SanitizedDropsInternalEmptyAndRepeatedPaths) {
  const std::string s = "/support/TAMBRELIX";
  std::vector<std::string> paths = {s + "/template.tambrelix",
                                    "/u/show.tambrelix",
                                    s + "/recovery.tambrelix",
                                    s + "/sub/x.tambrelix",
                                    "",
                                    " ",
                                    "/u/./show.tambrelix",
                                    "/u/x/../show.tambrelix/",
                                    s + "2/other.tambrelix",
                                    "/elsewhere/Default.tambrelix",
                                    s,
                                    "/../" + s.substr(1) + "/a.tambrelix"};
  EXPECT_EQ(RecentSessions::sanitized(paths, "/elsewhere/Default.tambrelix", s),
            (std::vector<std::string>{"/u/show.tambrelix", " ", s + "2/other.tambrelix"}));
  EXPECT_EQ(RecentSessions::sanitized({"/elsewhere/Default.tambrelix"}, std::string(""), s),
            std::vector<std::string>{"/elsewhere/Default.tambrelix"});
}

TEST(RecentSessions, RelativePathsAreTakenFromTheCurrentFolder) {
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  EXPECT_EQ(RecentSessions::normalized("a/../b.tambrelix"), std::string(cwd) + "/b.tambrelix");
  EXPECT_TRUE(RecentSessions::isInternal("x.tambrelix", std::nullopt, std::string(cwd)));
}
