#include "state/RootPolicy.h"

#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using Kind = RootPolicy::Status::Kind;
const char* const notAbsolute = "not an absolute file path";
const char* const tooBroad = "too broad a root";
const char* const offline = "does not exist (volume not mounted or folder removed)";
const char* const notFolder = "not a directory";

}  // namespace

TEST(RootPolicy, DecidesOnTheFactsItIsGiven) {
  RootPolicy::Places places;
  places.homes = {"/home/u", "/data/home/u"};
  places.ownFolders = {"/home/u/.local/share/QUENDRAL/TAMBRELIX", "/home/u/.config/QUENDRAL/TAMBRELIX"};
  const RootPolicy::Facts folder{std::nullopt, true, true, false};
  const RootPolicy::Facts file{std::nullopt, true, false, false};
  const RootPolicy::Facts nothing{};
  const RootPolicy::Facts scratch{std::nullopt, true, true, true};
  auto linkTo = [](const char* target) { return RootPolicy::Facts{target, true, true, false}; };
  const struct {
    const char* path;
    RootPolicy::Facts facts;
    Kind kind;
    const char* message;
  } cases[] = {
      {"", folder, Kind::rejected, notAbsolute},
      {"relative/folder", folder, Kind::rejected, notAbsolute},
      {"/", folder, Kind::rejected, tooBroad},
      {"/home", folder, Kind::rejected, tooBroad},
      {"/home/u", folder, Kind::rejected, tooBroad},
      {"/home/u/Library", folder, Kind::rejected, tooBroad},
      {"/Volumes", nothing, Kind::rejected, tooBroad},
      {"/media", folder, Kind::rejected, tooBroad},
      {"/etc/ssl", folder, Kind::rejected, tooBroad},
      {"/usr/share/sounds", folder, Kind::rejected, tooBroad},
      {"/var/lib/app", folder, Kind::rejected, tooBroad},
      {"/home/u/.ssh", folder, Kind::rejected, tooBroad},
      {"/home/u/.not-yet-there", nothing, Kind::rejected, tooBroad},
      {"/home/u/.ssh/id", file, Kind::rejected, tooBroad},
      {"/data/home/u/.ssh", folder, Kind::rejected, tooBroad},
      {"/home/u/.local/share/QUENDRAL/TAMBRELIX/backups", folder, Kind::rejected, tooBroad},
      {"/home/u/Music/keys", linkTo("/home/u/.ssh"), Kind::rejected, tooBroad},
      {"/home/u/Music/everything", linkTo("/"), Kind::rejected, tooBroad},
      {"/srv/drop", scratch, Kind::rejected, tooBroad},
      {"/mnt/disk/Sounds", nothing, Kind::offline, offline},
      {"/Volumes/Drive/Sounds", nothing, Kind::offline, offline},
      {"/home/u/Music/a.wav", file, Kind::rejected, notFolder},
      {"/home/u/Music/../Music/Samples/", folder, Kind::usable, ""},
      {"/home/u/dotfiles", folder, Kind::usable, ""},
      {"/home/u/Music/usr", folder, Kind::usable, ""},
      {"/media/u/USB", folder, Kind::usable, ""},
  };
  for (const auto& c : cases) {
    auto status = RootPolicy::decide(c.path, c.facts, places);
    EXPECT_EQ(status.kind, c.kind) << c.path;
    EXPECT_EQ(status.message, c.message) << c.path;
  }
}

TEST(RootPolicy, RootsThatWouldOpenTooMuch) {
  std::vector<std::string> own = {"/home/u/.local/share/QUENDRAL/TAMBRELIX", "/home/u/.config/QUENDRAL/TAMBRELIX"};
  const struct {
    const char* folder;
    bool tooBroad;
  } cases[] = {
      {"/", true},
      {"/home", true},
      {"/home/u", true},
      {"/home/u/Library", true},
      {"/home/u/.local", true},
      {"/home/u/.config/QUENDRAL", true},
      {"/home/u/.local/share/QUENDRAL/TAMBRELIX/backups", true},
      {"/etc", true},
      {"/etc/ssh", true},
      {"/usr", true},
      {"/media", true},
      {"/run/media", true},
      {"/home/u/Music", false},
      {"/home/u/.local/share/Sounds", false},
      {"/home/v", false},
      {"/home/uu", false},
      {"/usr/share/sounds", false},
      {"/media/u/USB", false},
      {"/mnt/disk", false},
  };
  for (const auto& c : cases) EXPECT_EQ(RootPolicy::isTooBroadPath(c.folder, "/home/u", own), c.tooBroad) << c.folder;
}

// The same rule on what the file system says: links are followed, the user's folders are read
// from the environment.
TEST(RootPolicy, StatusAsksTheFileSystem) {
  TempFolder temp;
  std::string file = temp.write("file.txt", "x");
  const std::string home = Folders::home();
  for (const char* name : {"Music/Samples", ".ssh", ".gnupg/private", "dotfiles"})
    ASSERT_FALSE(FileIO::createDirectories(Paths::join(home, name)));
  ASSERT_EQ(::symlink(Paths::join(home, ".ssh").c_str(), temp.file("keys").c_str()), 0);
  const struct {
    std::string path;
    Kind kind;
    const char* message;
  } cases[] = {
      {"relative/folder", Kind::rejected, notAbsolute},
      {"/", Kind::rejected, tooBroad},
      {"/media/", Kind::rejected, tooBroad},
      {home, Kind::rejected, tooBroad},
      {home + "/Library", Kind::rejected, tooBroad},
      {Paths::parent(home), Kind::rejected, tooBroad},
      {Folders::dataHome(), Kind::rejected, tooBroad},
      {Paths::join(home, ".ssh"), Kind::rejected, tooBroad},
      {Paths::join(home, ".gnupg/private"), Kind::rejected, tooBroad},
      {Paths::join(home, ".not-yet-there"), Kind::rejected, tooBroad},
      {temp.file("keys"), Kind::rejected, tooBroad},
      {"/usr/share", Kind::rejected, tooBroad},
      {"/var/lib", Kind::rejected, tooBroad},
      {"/etc/ssl", Kind::rejected, tooBroad},
      {"/Volumes", Kind::rejected, tooBroad},
      {temp.file("unplugged/Music"), Kind::offline, offline},
      {"/mnt/unmounted-disk/Sounds", Kind::offline, offline},
      {"/Volumes/Drive/Sounds", Kind::offline, offline},
      {file, Kind::rejected, notFolder},
      {Paths::join(home, "Music/Samples"), Kind::usable, ""},
      {Paths::join(home, "dotfiles"), Kind::usable, ""},
      {temp.path(), Kind::usable, ""},
  };
  for (const auto& c : cases) {
    auto status = RootPolicy::status(c.path);
    EXPECT_EQ(status.kind, c.kind) << c.path;
    EXPECT_EQ(status.message, c.message) << c.path;
  }
}
