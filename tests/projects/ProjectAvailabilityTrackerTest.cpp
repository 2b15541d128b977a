/*
 * Checks when a tracker of missing project folders tells its listener, and how missing paths are
 * worked out from a project list. The fixture hands the tracker three callbacks: the project list,
 * a sink that records emissions, and a folder test that answers from a set the test can change.
 * Answers are handled on the main queue, so a test pumps that queue after asking. Times are passed
 * in as plain numbers, so throttling is tested without real waiting.
 */
#include "projects/ProjectAvailabilityTracker.h"

#include "platform/queues/MainQueue.h"
#include "projects/ProjectAvailability.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace {

using PathList = std::vector<std::string>;

class ProjectAvailabilityTrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tracker = ProjectAvailabilityTracker::make([this] { return projects; },
                                               [this](const PathList& missing) { emitted.push_back(missing); },
                                               [this](const std::string& path) {
                                                 // The lock is shared with setPresent, so the set can
                                                 // change while the folder test is called from
                                                 // another thread.
                                                 std::lock_guard<std::mutex> lock(mutex);
                                                 ++tests;
                                                 return present.count(path) > 0;
                                               });
  }
  void setPresent(std::set<std::string> paths) {
    std::lock_guard<std::mutex> lock(mutex);
    present = std::move(paths);
  }
  // Runs a check and waits until its result was handled.
  void check(bool force, double now) {
    tracker->check(force, now);
    MainQueue::runUntil([&] { return !tracker->inFlight(); }, 5);
  }
  PathList current() {
    std::optional<PathList> answer;
    tracker->current([&](const PathList& missing) { answer = missing; });
    MainQueue::runUntil([&] { return answer.has_value(); }, 5);
    return answer.value_or(PathList{"no answer"});
  }

  std::vector<ProjectFolder> projects{{"A", "/v/A", std::nullopt}, {"B", "/v/B", std::nullopt}};
  std::mutex mutex;
  std::set<std::string> present{"/v/A", "/v/B"};
  std::atomic<int> tests{0};
  std::vector<PathList> emitted;
  std::shared_ptr<ProjectAvailabilityTracker> tracker;
};

TEST_F(ProjectAvailabilityTrackerTest, EmitsOnlyWhenTheMissingSetChanges) {
  check(false, 100);
  EXPECT_TRUE(emitted.empty()) << "all present at the first check";
  setPresent({"/v/A"});
  check(true, 101);
  check(true, 102);
  setPresent({"/v/A", "/v/B"});
  check(true, 103);
  // 101 emits the loss of B, 102 finds the same set and stays silent, and 103 emits the empty set
  // because B is back.
  EXPECT_EQ(emitted, (std::vector<PathList>{{"/v/B"}, {}}));
}

TEST_F(ProjectAvailabilityTrackerTest, UnforcedChecksAreThrottled) {
  check(false, 100);
  int afterFirst = tests;
  check(false, 107.9);
  EXPECT_EQ(tests, afterFirst);
  // The wait is counted from the check at 100, not from the refused one at 107.9: 7.9 is too soon,
  // 8.0 is enough.
  check(false, 108.0);
  EXPECT_GT(tests, afterFirst);
}

TEST_F(ProjectAvailabilityTrackerTest, AForcedCheckWhileOneRunsDoesNothing) {
  setPresent({});
  tracker->check(true, 100);
  tracker->check(true, 100);
  MainQueue::runUntil([&] { return !tracker->inFlight(); }, 5);
  // The condition can't come true, so this pumps the queue for 0.1 seconds to let a second
  // emission show itself.
  MainQueue::runUntil([] { return false; }, 0.1);
  EXPECT_EQ(emitted, (std::vector<PathList>{{"/v/A", "/v/B"}}));
}

TEST_F(ProjectAvailabilityTrackerTest, WhatThePageWasToldIsNotToldAgain) {
  setPresent({"/v/A"});
  EXPECT_EQ(current(), PathList{"/v/B"});
  check(true, 100);
  EXPECT_TRUE(emitted.empty()) << "current() told the page";

  setPresent({});
  // current() told {B}; the note makes that {A, B}, which is what the check finds. Taking A out
  // again below leaves {B}, so the same finding then counts as a change.
  tracker->note("/v/A", true);
  check(true, 101);
  EXPECT_TRUE(emitted.empty()) << "note() told the page";
  tracker->note("/v/A", false);
  check(true, 102);
  EXPECT_EQ(emitted, (std::vector<PathList>{{"/v/A", "/v/B"}}));
}

TEST(ProjectAvailability, FilesAndDuplicatesAndPresentFolders) {
  TempFolder folder;
  folder.write("file", "");
  std::vector<ProjectFolder> projects{{"F", folder.file("file"), std::nullopt},
                                      {"D", folder.path(), std::nullopt},
                                      {"G", folder.file("gone"), std::nullopt},
                                      {"G2", folder.file("gone"), std::nullopt}};
  // A plain file counts as missing because it is no folder, and the two projects sharing the gone
  // path give one entry.
  EXPECT_EQ(ProjectAvailability::missingPaths(projects, ProjectAvailability::folderExists),
            (std::set<std::string>{folder.file("file"), folder.file("gone")}));
}

}  // namespace
