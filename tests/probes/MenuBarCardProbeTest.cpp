// The card snapshot's files: the contact sheet and the 8x singles at their sizes, with a few
// pixels that show the states landed in their cells.
#include "probes/MenuBarCardProbe.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

bool near(const std::optional<Canvas::Color>& c, double r, double g, double b) {
  return c && std::abs(c->red - r) < 0.02 && std::abs(c->green - g) < 0.02 && std::abs(c->blue - b) < 0.02;
}

TEST(MenuBarCardSnapshot, WritesTheSheetAndSixteenSinglesAtTheirSizes) {
  TempFolder folder;
  std::string out = folder.path() + "/kortit/";  // missing, with a trailing slash
  ASSERT_EQ(MenuBarCardProbe::snapshot(out), 0);
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    auto picture = Canvas::fromPng(entry.path().string());
    ASSERT_TRUE(picture) << entry.path();
    bool sheet = entry.path().filename() == "kortti-tilat.png";
    EXPECT_EQ(picture->width(), sheet ? 900 : 272) << entry.path();
    EXPECT_EQ(picture->height(), sheet ? 840 : 176) << entry.path();
    ++files;
  }
  EXPECT_EQ(files, 17u);

  auto sheet = Canvas::fromPng(out + "/kortti-tilat.png");
  ASSERT_TRUE(sheet);
  // The last two cells of each variant's third row keep the background.
  EXPECT_TRUE(near(sheet->pixel(800, 350), 0.86, 0.86, 0.86));
  // The first cell's dark tile, and the light tile of the first light cell.
  EXPECT_TRUE(near(sheet->pixel(10, 10), 0.11, 0.11, 0.13));
  EXPECT_TRUE(near(sheet->pixel(10, 430), 0.93, 0.93, 0.93));

  // The ready card at 8x on the dark bar: its tile in the corner, a light blue first bar.
  auto ready = Canvas::fromPng(out + "/kortti-valmis-(palkit-kirkkaat)-tumma-8x.png");
  ASSERT_TRUE(ready);
  EXPECT_TRUE(near(ready->pixel(1, 1), 0.11, 0.11, 0.13));
  auto bar = ready->pixel(10 * 8, 176 - 11 * 8 - 1);
  ASSERT_TRUE(bar);
  EXPECT_GT(bar->blue, 0.9);
  EXPECT_GT(bar->red, 0.55);
  EXPECT_TRUE(std::filesystem::exists(out + "/kortti-valmistui-(vihre\u00e4-\u2713)-vaalea-8x.png"));
}

TEST(MenuBarCardSnapshot, RefusesPathsThatAreNotAbsoluteFolders) {
  for (const char* path : {"", "/", "kortit", "./kortit"}) EXPECT_EQ(MenuBarCardProbe::snapshot(path), 2) << path;
}

}  // namespace
