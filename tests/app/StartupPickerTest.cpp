/*
 * Checks that the picker can listen for update offers beside another observer of the same manager
 * and leave without disturbing it. The page joins first and hears first; an empty function ends
 * the picker's part.
 */
#include "app/StartupPicker.h"

#include <gtest/gtest.h>

TEST(StartupPicker, ThePickerHearsOfOffersBesideThePageOnlyWhileOpen) {
  UpdateManager manager(UpdateManager::Configuration{});
  std::vector<std::string> heard;
  // The returned handle stands for the page's observation, and resetting it further down ends it.
  auto page = manager.offers.observe([&](const UpdateManager::Info& info) { heard.push_back("page " + info.stamp); });
  StartupPicker::UpdateOffers updates(manager);
  EXPECT_FALSE(updates.available());
  manager.available = UpdateManager::Info{"20261201", "https://example.invalid/u.zip"};
  EXPECT_TRUE(updates.available());

  updates.setOnAvailable([&] { heard.push_back("picker"); });
  manager.offers.post({"20261202", ""});
  EXPECT_EQ(heard, (std::vector<std::string>{"page 20261202", "picker"}));

  heard.clear();
  updates.setOnAvailable({});
  manager.offers.post({"20261203", ""});
  EXPECT_EQ(heard, std::vector<std::string>{"page 20261203"}) << "a closed picker is not reached";

  // Opened again, and with nobody else hearing.
  page.reset();
  updates.setOnAvailable([&] { heard.push_back("picker again"); });
  manager.offers.post({"20261204", ""});
  updates.setOnAvailable({});
  // Both have left by now, so an empty list shows that no observation stayed behind.
  EXPECT_TRUE(manager.offers.empty());
  EXPECT_EQ(heard.back(), "picker again");
}
