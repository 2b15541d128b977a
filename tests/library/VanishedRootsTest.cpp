/*
 * Checks which roots and files count as vanished, using an in-memory file system in which device
 * numbers, listings and failing stats can be set at will. A test fills a FakeFileSystem, takes its
 * view and hands that to the LibraryScanner functions. The view's functions hold the fake's
 * address, so the fake must outlive the view and stay in place; folders added later are seen too.
 * Stat answers are used up as they are asked for, so the number of device queries can change a
 * result.
 */
#include "library/VanishedRoots.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

using LibraryScanner::FileSystemView;
using LibraryScanner::Listing;

namespace {

// A fake file system: folders with a listing and a sequence of stat answers.
struct FakeFolder {
  Listing listing = Listing::hasEntries;
  // With {5, 7} the first stat gives 5 and later ones give 7. An empty deque makes the stat fail,
  // as does a nullopt entry.
  std::deque<std::optional<int64_t>> devices;  // successive stat answers; the last one repeats
};

struct FakeFileSystem {
  std::map<std::string, FakeFolder> folders;
  std::set<std::string> files;

  FileSystemView view() {
    return {
        [this](const std::string& p) { return folders.count(p) || files.count(p); },
        [this](const std::string& p) { return folders.count(p) > 0; },
        [this](const std::string& p) -> std::optional<int64_t> {
          auto it = folders.find(p);
          if (it == folders.end() || it->second.devices.empty()) return std::nullopt;
          auto value = it->second.devices.front();
          // The last answer stays in the deque; popping it would turn the next stat of the same
          // folder into a failure.
          if (it->second.devices.size() > 1) it->second.devices.pop_front();
          return value;
        },
        [this](const std::string& p) {
          auto it = folders.find(p);
          return it == folders.end() ? Listing::unlistable : it->second.listing;
        },
    };
  }
};

}  // namespace

TEST(VanishedRoots, RootIsGoneDecisions) {
  struct Case {
    const char* name;
    std::optional<FakeFolder> folder;
    std::optional<int64_t> stored;
    bool gone;
  } cases[] = {
      {"missing root", std::nullopt, 5, true},
      {"root with entries", FakeFolder{Listing::hasEntries, {5}}, std::nullopt, false},
      {"unlistable root", FakeFolder{Listing::unlistable, {5}}, 5, true},
      {"emptied on its own device", FakeFolder{Listing::empty, {5}}, 5, false},
      {"empty without a stored device", FakeFolder{Listing::empty, {5}}, std::nullopt, true},
      {"bare mount point on another device", FakeFolder{Listing::empty, {7}}, 5, true},
      {"device changed between the two stats", FakeFolder{Listing::empty, {5, 7}}, 5, true},
      {"stat fails", FakeFolder{Listing::empty, {std::nullopt}}, 5, true},
  };
  for (const auto& c : cases) {
    FakeFileSystem fs;
    // A case without a folder leaves /lib out of the map, so the view reports that it does not
    // exist.
    if (c.folder) fs.folders["/lib"] = *c.folder;
    auto view = fs.view();
    EXPECT_EQ(LibraryScanner::rootIsGone(
                  "/lib", [&] { return c.stored; }, view),
              c.gone)
        << c.name;
  }
}

// The third device is the view's own stat of the path. /gone has none, so it fails although both
// passed devices are 5.
TEST(VanishedRoots, EmptiedOnSameVolumeNeedsThreeEqualDevices) {
  FakeFileSystem fs;
  fs.folders["/lib"] = FakeFolder{Listing::empty, {5}};
  auto view = fs.view();
  EXPECT_TRUE(LibraryScanner::emptiedOnSameVolume("/lib", 5, 5, view));
  EXPECT_FALSE(LibraryScanner::emptiedOnSameVolume("/lib", 6, 5, view));
  EXPECT_FALSE(LibraryScanner::emptiedOnSameVolume("/lib", std::nullopt, 5, view));
  EXPECT_FALSE(LibraryScanner::emptiedOnSameVolume("/lib", 5, std::nullopt, view));
  EXPECT_FALSE(LibraryScanner::emptiedOnSameVolume("/gone", 5, 5, view));
}

TEST(VanishedRoots, MissingFilesAndTheirRoots) {
  FakeFileSystem fs;
  fs.folders["/lib"] = FakeFolder{};
  fs.folders["/loose"] = FakeFolder{};
  fs.files.insert("/lib/here.wav");
  auto view = fs.view();
  // Only the spelling in the root list counts as gone here, so the /private/tmp path has to be
  // matched to /tmp/offline before this is asked. The /loose and /nowhere files lie under no
  // listed root: there the existing or missing folder decides.
  auto gone = [](const std::string& root) { return root == "/tmp/offline"; };
  struct Case {
    const char* path;
    bool vanished;
  } cases[] = {
      {"/lib/here.wav", false},
      {"/lib/deleted.wav", false},
      {"/private/tmp/offline/x.wav", true},  // the root's other spelling
      {"/loose/x.wav", false},
      {"/nowhere/x.wav", true},
      {"/libx/y.wav", true},  // /lib does not contain /libx
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LibraryScanner::vanishedWithRoot(c.path, {"/lib", "/tmp/offline"}, gone, view), c.vanished) << c.path;
  }
}

// From /media/Disk/A/x.wav the climb passes A and Disk and stops below /media, which exists. A
// path that exists itself comes back unchanged.
TEST(VanishedRoots, HighestMissingAncestorStopsAtExistingFolders) {
  FakeFileSystem fs;
  fs.folders["/media"] = FakeFolder{};
  auto view = fs.view();
  EXPECT_EQ(LibraryScanner::highestMissingAncestor("/media/Disk/A/x.wav", view), "/media/Disk");
  EXPECT_EQ(LibraryScanner::highestMissingAncestor("/media", view), "/media");
  EXPECT_EQ(LibraryScanner::highestMissingAncestor("/gone/x", view), "/gone");
}
