/*
 * Checks which paths count as inside a set of allowed folders. Some cases are decided by the text
 * of the path; others use real temporary folders with links, where the place a path leads to
 * decides. Further tests cover how roots are stored, removed and refused, one at a time or as a
 * list. Tests that compare stored roots or build links mostly start from the real path of the
 * temporary folder, because resolved spellings are expected back.
 */
#include "state/AllowedRoots.h"

#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

// Steps up are folded before the comparison, case counts, and a relative path is refused. Music2
// begins with the same letters as the root but is another folder, so a match has to end at a slash
// or at the end of the path.
TEST(AllowedRoots, ContainmentByPathText) {
  AllowedRoots roots;
  roots.add("/Users/a/Music/");
  const struct {
    const char* path;
    bool allowed;
  } cases[] = {
      {"/Users/a/Music", true},
      {"/Users/a/Music/x.wav", true},
      {"/Users/a/Music/../Music/x.wav", true},
      {"/Users/a/Music2/x.wav", false},
      {"/Users/a/music/x.wav", false},
      {"/Users/a/Music/../Other/x.wav", false},
      {"/Users/a", false},
      {"Users/a/Music/x.wav", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(roots.isAllowed(c.path), c.allowed) << c.path;
}

// The /private prefix is neither added nor dropped when paths are compared. The remove call
// therefore names a folder that is not in the list, and both roots stay.
TEST(AllowedRoots, PrivateIsAnOrdinaryFolderOnLinux) {
  AllowedRoots roots;
  roots.add("/home/u/Music");
  roots.add("/private/var/folders/t/TAMBRELIX-Exports");
  EXPECT_FALSE(roots.isAllowed("/private/home/u/Music/x.wav"));
  EXPECT_FALSE(roots.isAllowed("/var/folders/t/TAMBRELIX-Exports/a.wav"));
  roots.remove("/var/folders/t/TAMBRELIX-Exports");
  EXPECT_EQ(roots.roots().size(), 2u);
}

TEST(AllowedRoots, ALinkInsideARootCannotLeadOut) {
  TempFolder temp;
  std::string real = *Paths::realPath(temp.path());
  mkdir((real + "/library").c_str(), 0700);
  mkdir((real + "/secret").c_str(), 0700);
  temp.write("secret/key.txt", "k");
  temp.write("library/song.wav", "w");
  symlink((real + "/secret").c_str(), (real + "/library/escape").c_str());
  symlink((real + "/secret/key.txt").c_str(), (real + "/library/key.wav").c_str());
  // The target does not exist, so this link has to be judged by where it points.
  symlink((real + "/secret/new.wav").c_str(), (real + "/library/dangling.wav").c_str());
  symlink((real + "/library").c_str(), (real + "/libraryLink").c_str());
  mkdir((real + "/library/inner").c_str(), 0700);
  symlink((real + "/library/song.wav").c_str(), (real + "/library/inner/alias.wav").c_str());

  AllowedRoots roots;
  // Added by the unresolved spelling while the cases use the real one, so the two must meet.
  roots.add(temp.path() + "/library");
  // A file that does not exist yet is allowed, as saving needs it. Steps up are followed even
  // through a missing folder: library/missing/../../secret ends in secret, outside the root.
  const struct {
    std::string path;
    bool allowed;
  } cases[] = {
      {real + "/library/song.wav", true},
      {real + "/library/not-yet-written.wav", true},
      {real + "/library/inner/alias.wav", true},  // a link that stays inside
      {real + "/libraryLink/song.wav", true},     // another spelling of the same folder
      {real + "/library/escape/key.txt", false},
      {real + "/library/escape", false},
      {real + "/library/key.wav", false},
      {real + "/library/dangling.wav", false},  // writing through it would land outside
      {real + "/library/escape/../../secret/key.txt", false},
      {real + "/library/missing/../../secret/key.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(roots.isAllowed(c.path), c.allowed) << c.path;

  // A root that is itself a link allows what lies in its target.
  AllowedRoots linked;
  linked.add(real + "/libraryLink");
  EXPECT_TRUE(linked.isAllowed(real + "/library/song.wav"));
  EXPECT_FALSE(linked.isAllowed(real + "/library/escape/key.txt"));
  // isPath resolves both sides: libraryLink leads to library, which holds inner.
  EXPECT_TRUE(AllowedRoots::isPath(real + "/library/inner", real + "/libraryLink"));
}

TEST(AllowedRoots, AddAndRemove) {
  TempFolder temp;
  std::string real = *Paths::realPath(temp.path());
  mkdir((real + "/a").c_str(), 0700);
  symlink((real + "/a").c_str(), (real + "/aLink").c_str());
  AllowedRoots roots;
  roots.add(real + "/a");
  // Another spelling of the folder just added, so the list does not grow.
  roots.add(real + "/./a/");
  roots.add("/elsewhere");
  EXPECT_EQ(roots.roots(), (std::vector<std::string>{real + "/a", "/elsewhere"}));
  roots.remove(real + "/aLink");  // the same folder by another spelling
  EXPECT_EQ(roots.roots(), std::vector<std::string>{"/elsewhere"});
  // The closing slash is ignored here as well, so this removes /elsewhere.
  roots.remove("/elsewhere/");
  EXPECT_TRUE(roots.roots().empty());
}

// Compares paths as they are given. The root / holds only itself, so /x is not inside it. The two
// spellings of ú, one letter or u with a combining accent, look alike but differ in bytes and do
// not match.
TEST(AllowedRoots, ContainmentOfResolvedPaths) {
  const struct {
    const char* path;
    const char* root;
    bool inside;
  } cases[] = {
      {"/a/b", "/a/b", true}, {"/a/b/c", "/a/b", true}, {"/a/bc", "/a/b", false},
      {"/", "/", true},       {"/x", "/", false},       {"/a/Mu\xCC\x81sic/x", "/a/M\xC3\xBAsic", false},
  };
  for (const auto& c : cases) EXPECT_EQ(AllowedRoots::isResolvedPathInside(c.path, c.root), c.inside) << c.path;
}

TEST(AllowedRoots, AddRefusesATooBroadFolderAndALinkToOne) {
  TempFolder temp;
  std::string home = Folders::home();
  symlink(Paths::parent(home).c_str(), temp.file("up").c_str());
  AllowedRoots roots;
  // The parent of the home folder, the data folder and / would open far too much; the link leads
  // to the first of these and is refused with it.
  for (const std::string& folder : {Paths::parent(home), Folders::dataHome(), std::string("/"), temp.file("up")})
    roots.add(folder);
  roots.add(temp.path());
  EXPECT_EQ(roots.roots(), std::vector<std::string>{temp.path()});
  // The settings file stays out of reach because none of the broad folders was kept.
  EXPECT_FALSE(roots.isAllowed(Folders::supportFolder() + "/settings.json"));
}

// A list worked out off the main thread keeps what adding each folder keeps, in the same form.
TEST(AllowedRoots, AListAdmittedAtOnceKeepsWhatAddingEachKeeps) {
  TempFolder temp;
  std::string real = *Paths::realPath(temp.path());
  mkdir((real + "/a").c_str(), 0700);
  symlink(Paths::parent(Folders::home()).c_str(), temp.file("up").c_str());
  // Mixes good folders with repeats in other spellings, a relative path, broad folders and a link
  // to one; only a and /elsewhere may remain.
  const std::vector<std::string> folders = {real + "/a", real + "/./a/",      "/elsewhere",    "relative/x",
                                            "/",         Folders::dataHome(), temp.file("up"), "/elsewhere/"};
  AllowedRoots oneByOne, atOnce;
  for (const auto& folder : folders) oneByOne.add(folder);
  // Already in the list before the batch comes, so the batch must not add it again. That is also
  // why the two lists hold the same roots in a different order.
  atOnce.add("/elsewhere");
  atOnce.addAdmitted(AllowedRoots::admissible(folders));
  EXPECT_EQ(atOnce.roots(), (std::vector<std::string>{"/elsewhere", real + "/a"}));
  EXPECT_EQ(oneByOne.roots(), (std::vector<std::string>{real + "/a", "/elsewhere"}));
}
