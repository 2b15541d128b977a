/*
 * Checks that PickerUpdates can add a handler to the manager's single onAvailable slot without
 * losing the one already there, and that an empty function takes it out again. The test calls the
 * slot directly, as an arriving offer would, and records who hears of it.
 */
#include "app/PickerUpdates.h"

#include <gtest/gtest.h>

TEST(PickerUpdates, ThePickersHandlerJoinsTheLaunchHandlerWhileOpenAndLeavesItAlone) {
  UpdateManager manager(UpdateManager::Configuration{});
  std::vector<std::string> heard;
  manager.onAvailable = [&](const UpdateManager::Info& info) { heard.push_back("page " + info.stamp); };
  PickerUpdates updates(manager);
  EXPECT_FALSE(updates.available());
  manager.available = UpdateManager::Info{"20261201", "https://example.invalid/u.zip"};
  EXPECT_TRUE(updates.available());

  updates.setOnAvailable([&] { heard.push_back("picker"); });
  manager.onAvailable({"20261202", ""});
  // The picker is told first, then the offer is passed on to the page.
  EXPECT_EQ(heard, (std::vector<std::string>{"picker", "page 20261202"}));

  heard.clear();
  updates.setOnAvailable({});
  ASSERT_TRUE(manager.onAvailable) << "the page still hears of offers";
  manager.onAvailable({"20261203", ""});
  EXPECT_EQ(heard, std::vector<std::string>{"page 20261203"}) << "a closed picker is not reached";

  // Opened again, and with no launch handler at all.
  manager.onAvailable = nullptr;
  updates.setOnAvailable([&] { heard.push_back("picker again"); });
  manager.onAvailable({"20261204", ""});
  updates.setOnAvailable({});
  // With no earlier handler to put back, closing leaves the slot empty.
  EXPECT_FALSE(manager.onAvailable);
  EXPECT_EQ(heard.back(), "picker again");
}
