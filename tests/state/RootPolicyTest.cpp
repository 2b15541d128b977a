/*
 * Checks the verdict on a folder path: usable, offline, or rejected with a message. It depends on
 * who named the folder, since a session file gets a stricter answer than the user for hidden
 * folders and system trees. The first test hands `decide` made-up facts and places, so no disk is
 * involved. The second makes real folders and a link, then asks through the single calls, the
 * batch functions and `refusal`, which must agree.
 */
#include "state/RootPolicy.h"

#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using Kind = RootPolicy::Status::Kind;
using Namer = RootPolicy::Namer;
const std::string notAbsolute = RootPolicy::notAbsoluteMessage;
const std::string tooBroad = RootPolicy::tooBroadMessage;
const std::string secret = RootPolicy::privateMessage;
// These two texts are spelled out here rather than taken from the policy, so a change of their
// wording fails the tests.
const std::string offline = "does not exist (volume not mounted or folder removed)";
const std::string notFolder = "not a directory";

}  // namespace

// Each folder as the user names it (chosen, or stored by the application) and as a session file
// names it.
TEST(RootPolicy, DecidesOnTheFactsItIsGiven) {
  RootPolicy::Places places;
  // Both homes count: /data/home/u/.gnupg is private just like /home/u/.ssh.
  places.homes = {"/home/u", "/data/home/u"};
  // What lies in these folders is too broad, and so are folders that contain them, such as
  // /home/u/.config.
  places.ownFolders = {"/home/u/.local/share/QUENDRAL/TAMBRELIX", "/home/u/.config/QUENDRAL/TAMBRELIX"};
  const RootPolicy::Facts folder{std::nullopt, true, true, false};
  const RootPolicy::Facts file{std::nullopt, true, false, false};
  const RootPolicy::Facts nothing{};
  // Differs from a plain folder in its last flag alone, which is enough to have /srv/drop rejected
  // as too broad for both namers.
  const RootPolicy::Facts scratch{std::nullopt, true, true, true};
  // The first fact is where the path really leads. The verdict has to use it: Music/keys looks
  // harmless by name but leads to /home/u/.ssh.
  auto linkTo = [](const char* target) { return RootPolicy::Facts{target, true, true, false}; };
  const RootPolicy::Status usable{Kind::usable, ""};
  const RootPolicy::Status broad{Kind::rejected, tooBroad};
  const RootPolicy::Status keys{Kind::rejected, secret};
  // Several rows show which rule wins. /Volumes has no facts, yet it is too broad and not offline;
  // /home/u/.ssh/id is a file, yet it is private and not "not a directory"; a missing hidden
  // folder is offline for the user but too broad for a session file. Names count by whole
  // component and place: /home/uu is not the home /home/u, and /home/u/Music/usr is not the
  // system's /usr.
  const struct {
    const char* path;
    RootPolicy::Facts facts;
    RootPolicy::Status byUser;
    RootPolicy::Status bySessionFile;
  } cases[] = {
      {"", folder, {Kind::rejected, notAbsolute}, {Kind::rejected, notAbsolute}},
      {"relative/folder", folder, {Kind::rejected, notAbsolute}, {Kind::rejected, notAbsolute}},
      {"/", folder, broad, broad},
      {"/home", folder, broad, broad},
      {"/home/u", folder, broad, broad},
      {"/home/u/Library", folder, broad, broad},
      {"/Volumes", nothing, broad, broad},
      {"/media", folder, broad, broad},
      {"/run/media", folder, broad, broad},
      {"/mnt", folder, broad, broad},
      {"/proc/self", folder, broad, broad},
      {"/home/u/.config", folder, broad, broad},
      {"/home/u/.local", folder, broad, broad},
      {"/home/u/.local/share/QUENDRAL/TAMBRELIX/backups", folder, broad, broad},
      {"/home/u/Music/everything", linkTo("/"), broad, broad},
      {"/srv/drop", scratch, broad, broad},
      // Keys, key rings and browser profiles, what holds them, and links to them.
      {"/home/u/.ssh", folder, keys, keys},
      {"/home/u/.ssh/id", file, keys, keys},
      {"/data/home/u/.gnupg", folder, keys, keys},
      {"/home/u/.local/share/keyrings", folder, keys, keys},
      {"/home/u/.mozilla/firefox/x.default", folder, keys, keys},
      {"/home/u/snap", folder, keys, keys},
      {"/home/u/Music/keys", linkTo("/home/u/.ssh"), keys, keys},
      // Hidden folders and the system's trees: the user's own choice, never a session file's.
      {"/home/u/.local/share/Samples", folder, usable, broad},
      {"/home/u/.not-yet-there", nothing, {Kind::offline, offline}, broad},
      {"/usr/share/sounds/freedesktop", folder, usable, broad},
      {"/usr", folder, usable, broad},
      {"/etc/ssl", folder, usable, broad},
      {"/var/lib/app", folder, usable, broad},
      {"/mnt/disk/Sounds", nothing, {Kind::offline, offline}, {Kind::offline, offline}},
      {"/Volumes/Drive/Sounds", nothing, {Kind::offline, offline}, {Kind::offline, offline}},
      {"/home/u/Music/a.wav", file, {Kind::rejected, notFolder}, {Kind::rejected, notFolder}},
      {"/home/u/Music/../Music/Samples/", folder, usable, usable},
      {"/home/u/dotfiles", folder, usable, usable},
      {"/home/u/Music/usr", folder, usable, usable},
      {"/media/u/USB", folder, usable, usable},
      {"/home/uu", folder, usable, usable},
      {"/home/v", folder, usable, usable},
  };
  for (const auto& c : cases) {
    // Both namers get the same facts, so a difference between the two answers comes from the namer
    // alone.
    EXPECT_EQ(RootPolicy::decide(c.path, c.facts, places, Namer::user), c.byUser) << c.path;
    EXPECT_EQ(RootPolicy::decide(c.path, c.facts, places, Namer::sessionFile), c.bySessionFile) << c.path;
  }
}

// The same rule on what the file system says: links are followed, the user's folders are read
// from the environment.
TEST(RootPolicy, StatusAsksTheFileSystem) {
  TempFolder temp;
  std::string file = temp.write("file.txt", "x");
  const std::string home = Folders::home();
  // These have to exist, because a missing Music/Samples or dotfiles would come out as offline
  // instead of usable.
  for (const char* name : {"Music/Samples", ".local/share/Samples", ".ssh", ".gnupg/private", "dotfiles"})
    ASSERT_FALSE(FileIO::createDirectories(Paths::join(home, name)));
  // The link lies in the temporary folder, which is itself usable, so its private verdict can come
  // only from following it to .ssh.
  ASSERT_EQ(::symlink(Paths::join(home, ".ssh").c_str(), temp.file("keys").c_str()), 0);
  const RootPolicy::Status usable{Kind::usable, ""};
  const RootPolicy::Status broad{Kind::rejected, tooBroad};
  const RootPolicy::Status keys{Kind::rejected, secret};
  const struct {
    std::string path;
    RootPolicy::Status byUser;
    RootPolicy::Status bySessionFile;
  } cases[] = {
      {"relative/folder", {Kind::rejected, notAbsolute}, {Kind::rejected, notAbsolute}},
      {"/", broad, broad},
      {"/media/", broad, broad},
      {home, broad, broad},
      {home + "/Library", broad, broad},
      {Paths::parent(home), broad, broad},
      {Folders::dataHome(), broad, broad},
      {"/Volumes", broad, broad},
      {Paths::join(home, ".ssh"), keys, keys},
      {Paths::join(home, ".gnupg/private"), keys, keys},
      {temp.file("keys"), keys, keys},
      {Paths::join(home, ".local/share/Samples"), usable, broad},
      {Paths::join(home, ".not-yet-there"), {Kind::offline, offline}, broad},
      {"/usr/share", usable, broad},
      {temp.file("unplugged/Music"), {Kind::offline, offline}, {Kind::offline, offline}},
      {"/mnt/unmounted-disk/Sounds", {Kind::offline, offline}, {Kind::offline, offline}},
      {file, {Kind::rejected, notFolder}, {Kind::rejected, notFolder}},
      {Paths::join(home, "Music/Samples"), usable, usable},
      {Paths::join(home, "dotfiles"), usable, usable},
      {temp.path(), usable, usable},
  };
  // A batch's status functions resolve the places once and answer as the single calls do.
  const auto byUser = RootPolicy::statusesNamedBy(RootPolicy::Namer::user);
  const auto bySessionFile = RootPolicy::statusesNamedBy(RootPolicy::Namer::sessionFile);
  // The single call and the batch function for the same namer must give equal answers, message
  // included, so that a caller may use either.
  for (const auto& c : cases) {
    EXPECT_EQ(RootPolicy::status(c.path), c.byUser) << c.path;
    EXPECT_EQ(RootPolicy::sessionFileStatus(c.path), c.bySessionFile) << c.path;
    EXPECT_EQ(byUser(c.path), c.byUser) << c.path;
    EXPECT_EQ(bySessionFile(c.path), c.bySessionFile) << c.path;
    // A refusal concerns the place itself. "/" gives the too-broad message, while an offline
    // folder or a plain file gives nothing, although the file's status is rejected too.
    EXPECT_EQ(RootPolicy::refusal(c.path), c.byUser.kind == Kind::rejected && c.byUser.message != notFolder
                                               ? std::optional<std::string>(c.byUser.message)
                                               : std::nullopt)
        << c.path;
  }
}
