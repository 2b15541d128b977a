/*
 * Checks how the main window's frame is kept between runs: which JSON defaults yield a frame, how
 * a saved frame is fitted to a screen, and what storing does to a defaults file that already holds
 * something. The file tests go through stored(), which turns the writer's callback into a return
 * value, and read the result back with load(). They work in fresh TempFolders, so no file passes
 * from one case to another.
 */
#include "app/MainWindowFrame.h"

#include "platform/files/FileIO.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace {

using Rect = MainWindowFrame::Rect;

// The frame stored and its outcome: the writer writes at once here (no queue is set).
Failure stored(const std::string& file, const Rect& frame) {
  // Starts empty so that a callback that never ran differs from one that reported success. The
  // lambda writes to this local by reference, so it has to run before the function returns.
  std::optional<Failure> outcome;
  MainWindowFrame::store(file, frame, [&](const Failure& failure) { outcome = failure; });
  EXPECT_TRUE(outcome);
  // The EXPECT above does not stop the function, so value_or keeps an empty optional from being
  // read.
  return outcome.value_or(Failure("no outcome"));
}

// Two missing frames count as equal, and a missing one never equals a present one. Coordinates are
// compared exactly, with no tolerance.
bool same(const std::optional<Rect>& a, const std::optional<Rect>& b) {
  if (!a || !b) return !a && !b;
  return a->x == b->x && a->y == b->y && a->width == b->width && a->height == b->height;
}

TEST(MainWindowFrame, OnlyAWholeFrameWithASizeIsRead) {
  using json = nlohmann::json;
  // Each row is a whole defaults value and the frame expected from it. A missing key, a root that
  // is no object, three or five numbers, a string, a zero or negative size and a coordinate of
  // 1e300 all give no frame. Negative x and y are accepted, as a window left of or above the main
  // screen has them.
  struct Case {
    json defaults;
    std::optional<Rect> frame;
  } cases[] = {
      {{{"TAMBRELIXMainWindow", {10, 20.5, 1300, 700}}, {"other", true}}, Rect{10, 20.5, 1300, 700}},
      {{{"TAMBRELIXMainWindow", {-1800, -5, 900, 640}}}, Rect{-1800, -5, 900, 640}},
      {json::object(), std::nullopt},
      {json::array(), std::nullopt},
      {{{"TAMBRELIXMainWindow", {10, 20, 1300}}}, std::nullopt},
      {{{"TAMBRELIXMainWindow", {10, 20, 1300, 700, 1}}}, std::nullopt},
      {{{"TAMBRELIXMainWindow", {10, "20", 1300, 700}}}, std::nullopt},
      {{{"TAMBRELIXMainWindow", {10, 20, 0, 700}}}, std::nullopt},
      {{{"TAMBRELIXMainWindow", {10, 20, 1300, -700}}}, std::nullopt},
      {{{"TAMBRELIXMainWindow", {1e300, 20, 1300, 700}}}, std::nullopt},
      {{{"TAMBRELIXMainWindow", "10 20 1300 700"}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_TRUE(same(MainWindowFrame::saved(c.defaults), c.frame)) << c.defaults.dump();
}

TEST(MainWindowFrame, ASavedFrameIsFittedToTheScreenAndTheMinimumSize) {
  // The area starts 27 down and so covers y 27 to 1080. For the frame saved at 2400, 900 the
  // furthest origin that fits is 1920 - 1300 = 620 and 1080 - 700 = 380.
  const Rect screen{0, 27, 1920, 1053};
  struct Case {
    Rect saved;
    std::optional<Rect> screen;
    Rect fitted;
  } cases[] = {
      {{100, 80, 1300, 700}, screen, {100, 80, 1300, 700}},
      {{100, 80, 300, 200}, screen, {100, 80, 480, 200}},       // narrower than the window may be
      {{100, 80, 2500, 1400}, screen, {0, 27, 1920, 1053}},     // larger than the screen
      {{2400, 900, 1300, 700}, screen, {620, 380, 1300, 700}},  // on a screen since unplugged
      {{-3000, -400, 1300, 700}, screen, {0, 27, 1300, 700}},
      {{2400, 900, 300, 200}, std::nullopt, {2400, 900, 480, 200}},  // no screen known: size only
  };
  for (const auto& c : cases) {
    // The least size is 480 by 1, so a saved 300 by 200 becomes 480 wide while its height of 200
    // stays.
    auto fitted = MainWindowFrame::fitted(c.saved, c.screen, 480, 1);
    EXPECT_TRUE(same(fitted, c.fitted)) << fitted.x << " " << fitted.y << " " << fitted.width << " " << fitted.height;
  }
}

TEST(MainWindowFrame, StoringKeepsTheOtherDefaultsAndLoadingReadsItBack) {
  TempFolder folder;
  const std::string file = folder.file("config/defaults.json");
  // Nothing has been written yet: load() finds no frame, and the store that follows has to succeed
  // without an earlier file.
  EXPECT_FALSE(MainWindowFrame::load(file));
  ASSERT_FALSE(stored(file, {40, 50, 1250, 660}));
  EXPECT_TRUE(same(MainWindowFrame::load(file), Rect{40, 50, 1250, 660}));

  // The file now holds an unrelated setting and a frame of the wrong type. Only the frame's key
  // may be replaced, so the setting is checked in the raw JSON and the frame through load().
  folder.write("config/defaults.json", R"({"menuBarLeadInPair": true, "TAMBRELIXMainWindow": "old"})");
  ASSERT_FALSE(stored(file, {1, 2, 900, 700}));
  auto kept = nlohmann::json::parse(*FileIO::read(file));
  EXPECT_EQ(kept["menuBarLeadInPair"], true);
  EXPECT_TRUE(same(MainWindowFrame::load(file), Rect{1, 2, 900, 700}));

  folder.write("config/defaults.json", "{not json");
  EXPECT_FALSE(MainWindowFrame::load(file));
}

// Whatever the defaults file holds that is not an object is kept as a copy before the frame
// replaces it; when no copy can be made the file stays as it is and the save fails.
TEST(MainWindowFrame, StoringOverADamagedFileKeepsItsCopyFirst) {
  struct Case {
    const char* bytes;  // null: a folder in the file's place
    bool copied;
    bool written;
  };
  // An empty file holds nothing to lose, so it is overwritten without a copy. The last row can be
  // neither copied nor written.
  const Case cases[] = {
      {"{not json", true, true}, {"[1, 2]", true, true},  {"\"text\"", true, true},
      {"", false, true},         {nullptr, false, false},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    const std::string file = folder.file("defaults.json");
    if (c.bytes) {
      folder.write("defaults.json", c.bytes);
    } else {
      // Makes defaults.json itself a folder with a child, which shows at the end that the failed
      // save left it in place.
      ASSERT_FALSE(FileIO::createDirectories(file + "/inside"));
    }
    const bool written = !stored(file, {1, 2, 900, 700});
    const std::string label = c.bytes ? c.bytes : "a folder";
    EXPECT_EQ(written, c.written) << label;
    std::vector<std::string> copies;
    // Copies are recognised by the start of their name alone, and a listing that fails counts as
    // no copies.
    for (const auto& name : FileIO::list(folder.path()).value_or(std::vector<std::string>{}))
      if (name.rfind("defaults.json.bak-unreadable-", 0) == 0) copies.push_back(name);
    // Has to stop the test on a mismatch, since copies[0] is read next.
    ASSERT_EQ(copies.size(), c.copied ? 1u : 0u) << label;
    if (c.copied) {
      EXPECT_EQ(FileIO::read(folder.file(copies[0])), std::string(c.bytes)) << label;
    }
    if (c.written) {
      EXPECT_TRUE(same(MainWindowFrame::load(file), Rect{1, 2, 900, 700})) << label;
    } else {
      EXPECT_TRUE(FileIO::isDirectory(file + "/inside")) << label;
    }
  }
}

}  // namespace
