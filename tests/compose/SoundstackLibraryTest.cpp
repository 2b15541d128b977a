/*
 * Exercises the folder tree of saved soundstacks on the real file system: listing, ordering, name
 * checks, saving, loading and moving to the trash. Tests that touch the disk build a
 * LibraryFixture first, and since it deletes the shared root before and after, two of them must
 * not run at once against the same music folder. A location outside the root has two outcomes:
 * save and createFolder fall back to the root, while load and remove refuse it.
 */
#include "compose/SoundstackLibrary.h"

#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdio>

using nlohmann::json;

namespace {

MixTrack libraryClip(const std::string& id) {
  MixTrack t;
  t.id = id;
  t.path = "/m/" + id + ".wav";
  t.displayName = id;
  return t;
}

// A fresh soundstack root for every test.
struct LibraryFixture {
  std::string root = SoundstackLibrary::rootDirectory();
  // File calls return a failure that tests true when something went wrong, so EXPECT_FALSE here
  // means the removal worked. The root does not exist after this, and a test that needs it must
  // create it.
  LibraryFixture() { EXPECT_FALSE(FileIO::removeTree(root)); }
  ~LibraryFixture() { FileIO::removeTree(root).ignore("clean-up in a destructor"); }
  std::string at(const std::string& relative) const { return Paths::join(root, relative); }
  // The default bytes are an empty JSON array, a soundstack without clips. ASSERT leaves only this
  // helper when it fails; the calling test carries on.
  void file(const std::string& relative, const std::string& bytes = "[]") const {
    ASSERT_FALSE(FileIO::createDirectories(Paths::parent(at(relative))));
    ASSERT_FALSE(FileIO::writeAtomically(at(relative), bytes));
  }
};

std::vector<std::string> names(const json& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e["name"].get<std::string>());
  return out;
}

}  // namespace

TEST(SoundstackLibrary, RootLivesInTheMusicFolderAndIsCreatedByListing) {
  LibraryFixture f;
  EXPECT_EQ(f.root, Paths::join(Folders::musicFolder(), "TAMBRELIX Soundstacks"));
  // The fixture has just deleted the root, so finding it afterwards shows that listing creates it.
  json tree = SoundstackLibrary::tree();
  EXPECT_TRUE(FileIO::isDirectory(f.root));
  EXPECT_EQ(tree, (json{{"rootPath", f.root}, {"folders", json::array()}, {"stacks", json::array()}}));
}

TEST(SoundstackLibrary, TreeIsDepthFirstInFinderOrder) {
  LibraryFixture f;
  f.file("Drums 10.soundstack");
  f.file("Drums 2.soundstack");
  f.file("loud.SOUNDSTACK");
  f.file("notes.txt");
  f.file(".hidden.soundstack");
  f.file("b/inner.soundstack");
  f.file("a.soundstack/x.soundstack");
  ASSERT_FALSE(FileIO::createDirectories(f.at(".secret")));
  json tree = SoundstackLibrary::tree();
  EXPECT_EQ(names(tree["folders"]), (std::vector<std::string>{"a.soundstack", "b"}));
  // A folder's contents come before the files beside it, so x (from a.soundstack) and inner (from
  // b) precede the root's own Drums files. Stack names lose their suffix, folder names keep it.
  // The suffix match is case-sensitive, which leaves out loud.SOUNDSTACK, and dot names are
  // skipped.
  EXPECT_EQ(names(tree["stacks"]), (std::vector<std::string>{"x", "inner", "Drums 2", "Drums 10"}));
  EXPECT_EQ(tree["stacks"][1]["parentPath"], f.at("b"));
  EXPECT_EQ(tree["stacks"][1]["path"], f.at("b/inner.soundstack"));
  EXPECT_TRUE(tree["stacks"][2]["parentPath"].is_null());
  EXPECT_TRUE(tree["folders"][0]["parentPath"].is_null());
}

// A chain deeper than the bound is listed to the bound, with the soundstacks of every listed
// folder; a folder of more soundstacks than the bound lists the first ones in Finder order.
TEST(SoundstackLibrary, TreeStopsAtItsDepthAndCount) {
  {
    LibraryFixture f;
    std::string chain;
    // Depth 0 puts a file in the root itself, and each further step goes one folder down, ending
    // five levels past the bound.
    for (int depth = 0; depth <= SoundstackLibrary::maxTreeDepth + 5; ++depth) {
      f.file(Paths::join(chain, "s.soundstack"));
      chain = Paths::join(chain, "c");
    }
    json tree = SoundstackLibrary::tree();
    EXPECT_EQ(tree["folders"].size(), size_t(SoundstackLibrary::maxTreeDepth));
    // One more than the folders, because the root holds a soundstack too but is not listed as a
    // folder. Depth-first order puts the deepest listed folder's file at the front.
    EXPECT_EQ(tree["stacks"].size(), size_t(SoundstackLibrary::maxTreeDepth) + 1);
    EXPECT_EQ(tree["stacks"].front()["parentPath"], tree["folders"].back()["path"]);
  }
  {
    LibraryFixture f;
    // With the numbered files this makes one entry more than the bound. Digits sort before
    // letters, so x is the one that must be cut, leaving 0 up to maxTreeEntries - 1.
    f.file("x.soundstack");
    for (size_t i = 0; i < SoundstackLibrary::maxTreeEntries; ++i) {
      FILE* stack = std::fopen(f.at(std::to_string(i) + ".soundstack").c_str(), "w");
      ASSERT_TRUE(stack);
      std::fclose(stack);
    }
    json tree = SoundstackLibrary::tree();
    ASSERT_EQ(tree["stacks"].size(), SoundstackLibrary::maxTreeEntries);
    EXPECT_EQ(tree["stacks"].front()["name"], "0");
    EXPECT_EQ(tree["stacks"].back()["name"], std::to_string(SoundstackLibrary::maxTreeEntries - 1));
  }
}

TEST(SoundstackLibrary, FinderOrder) {
  struct Case {
    const char* a;
    const char* b;
  };
  // Runs of digits compare by value: 2 comes before 10, and 9 before 010 despite the leading zero.
  // Case is ignored at first (apple before Banana) and only breaks a tie, capital first (Kick
  // before kick). A name that is the start of another comes first.
  const Case ordered[] = {{"Drums 2", "Drums 10"}, {"apple", "Banana"}, {"a9", "a010"}, {"x", "x1"}, {"Kick", "kick"}};
  for (const auto& c : ordered) {
    EXPECT_TRUE(SoundstackLibrary::finderLess(c.a, c.b)) << c.a << " < " << c.b;
    EXPECT_FALSE(SoundstackLibrary::finderLess(c.b, c.a)) << c.b << " !< " << c.a;
  }
}

TEST(SoundstackLibrary, NameRules) {
  struct Case {
    std::string name;
    std::optional<std::string> accepted;
  };
  // Names are trimmed first and judged afterwards, so " .x" is refused as a dot name and blanks
  // alone as empty. The name with a zero byte is built with an explicit length of 3, since a plain
  // literal would end at "a".
  const Case cases[] = {
      {"  Beat one \n", "Beat one"},
      {"", std::nullopt},
      {".", std::nullopt},
      {".hidden", std::nullopt},
      {"a/b", std::nullopt},
      {"a..b", std::nullopt},
      {"   ", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"plain", "plain"},
      {" .x", std::nullopt},
      {"\t..", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(SoundstackLibrary::acceptedName(c.name), c.accepted) << "[" << c.name << "]";
}

TEST(SoundstackLibrary, SaveWritesTheArrayAndNeverReplacesAFile) {
  LibraryFixture f;
  TempFolder outside;
  auto first = SoundstackLibrary::save({libraryClip("A")}, std::nullopt, "  Beat ");
  ASSERT_EQ(first, f.at("Beat.soundstack"));
  // The folder lies outside the root, so the save goes to the root instead. Beat is already taken
  // there, which gives "Beat 2" and leaves the first file as it was.
  auto second = SoundstackLibrary::save({libraryClip("B")}, outside.path(), "Beat");
  ASSERT_EQ(second, f.at("Beat 2.soundstack"));
  EXPECT_EQ(SoundstackLibrary::load(*first), std::vector<MixTrack>{libraryClip("A")});
  EXPECT_EQ(SoundstackLibrary::load(*second), std::vector<MixTrack>{libraryClip("B")});
  EXPECT_FALSE(FileIO::exists(outside.file("Beat.soundstack")));
  EXPECT_FALSE(SoundstackLibrary::save({libraryClip("A")}, std::nullopt, "../up"));
  EXPECT_TRUE(SoundstackLibrary::createFolder("sub", std::nullopt));
  // Names clash only within one folder, so Beat needs no number in sub.
  EXPECT_EQ(SoundstackLibrary::save({libraryClip("A")}, f.at("sub"), "Beat"), f.at("sub/Beat.soundstack"));
}

TEST(SoundstackLibrary, NamesSaveWhileTheFileNameFits) {
  LibraryFixture f;
  // A file name may take 255 bytes and the suffix uses 11, leaving 244 for the name. One more
  // letter must be refused, and the listing afterwards still shows just the two saved files.
  const std::string longest(255 - std::string(".soundstack").size(), 'n');
  for (const auto& name : {std::string(223, 'n'), longest}) {
    ASSERT_EQ(SoundstackLibrary::save({libraryClip("A")}, std::nullopt, name), f.at(name + ".soundstack"))
        << name.size();
    EXPECT_EQ(SoundstackLibrary::load(f.at(name + ".soundstack")), std::vector<MixTrack>{libraryClip("A")});
  }
  EXPECT_FALSE(SoundstackLibrary::save({libraryClip("A")}, std::nullopt, longest + "n"));
  EXPECT_EQ(names(SoundstackLibrary::tree()["stacks"]).size(), 2u);
}

TEST(SoundstackLibrary, CreateFolderRulesAndFallbackToTheRoot) {
  LibraryFixture f;
  TempFolder outside;
  EXPECT_TRUE(SoundstackLibrary::createFolder("Loops", outside.path()));
  EXPECT_TRUE(FileIO::isDirectory(f.at("Loops")));
  // A folder that already exists counts as success, not as a clash to be numbered like a saved
  // file.
  EXPECT_TRUE(SoundstackLibrary::createFolder("Loops", std::nullopt));
  EXPECT_TRUE(SoundstackLibrary::createFolder("Inner", f.at("Loops")));
  EXPECT_TRUE(FileIO::isDirectory(f.at("Loops/Inner")));
  EXPECT_FALSE(SoundstackLibrary::createFolder(".", std::nullopt));
  EXPECT_FALSE(FileIO::exists(outside.file("Loops")));
}

TEST(SoundstackLibrary, LinksLeadingOutOfTheRootAreRefused) {
  LibraryFixture f;
  TempFolder outside;
  auto encoded = MixTrack::encodeArray({libraryClip("A")});
  ASSERT_TRUE(encoded);
  // The linked file holds a properly encoded clip, so the loads that reach it are refused for
  // where it lies and not for what it contains.
  const std::string valid = *encoded;
  outside.write("s.soundstack", valid);
  // The fixture removed the root, and symlink cannot create an entry in a folder that is missing.
  SoundstackLibrary::ensureRoot();
  ASSERT_EQ(symlink(outside.path().c_str(), f.at("away").c_str()), 0);
  ASSERT_EQ(symlink(outside.file("s.soundstack").c_str(), f.at("link.soundstack").c_str()), 0);
  EXPECT_FALSE(SoundstackLibrary::load(outside.file("s.soundstack")));
  EXPECT_FALSE(SoundstackLibrary::load(f.at("away/s.soundstack")));
  EXPECT_FALSE(SoundstackLibrary::load(f.at("link.soundstack")));
  EXPECT_FALSE(SoundstackLibrary::load(f.at("sub/../../outside.soundstack")));
  EXPECT_FALSE(SoundstackLibrary::remove(f.at("away/s.soundstack")));
  // A link inside the root that leads out counts as an outside folder, so the save lands in the
  // root under its own name.
  EXPECT_EQ(SoundstackLibrary::save({libraryClip("B")}, f.at("away"), "x"), f.at("x.soundstack"));
  EXPECT_TRUE(SoundstackLibrary::createFolder("y", f.at("away")));
  EXPECT_FALSE(FileIO::exists(outside.file("y")));
  EXPECT_TRUE(FileIO::exists(outside.file("s.soundstack")));
  // The linked folder is not walked into.
  EXPECT_EQ(names(SoundstackLibrary::tree()["folders"]), std::vector<std::string>{"y"});
}

TEST(SoundstackLibrary, LoadRefusesDamagedFiles) {
  LibraryFixture f;
  f.file("bad.soundstack", R"([{"path": "/a"}, {}])");
  f.file("text.soundstack", "not json");
  f.file("good.json", R"([{"path": "/a", "id": "A"}])");
  EXPECT_FALSE(SoundstackLibrary::load(f.at("bad.soundstack")));
  EXPECT_FALSE(SoundstackLibrary::load(f.at("text.soundstack")));
  EXPECT_FALSE(SoundstackLibrary::load(f.at("missing.soundstack")));
  // Loading does not insist on the .soundstack suffix; the content decides.
  ASSERT_TRUE(SoundstackLibrary::load(f.at("good.json")));
  EXPECT_EQ(SoundstackLibrary::load(f.at("good.json"))->at(0).id, "A");
}

TEST(SoundstackLibrary, RepeatedClipIdsLoadAsDistinctClips) {
  LibraryFixture f;
  // The first clip keeps its id and the second gets a new one, which must also differ from the B
  // that a later clip holds. Paths and order stay as stored.
  f.file("twice.soundstack", R"([{"path": "/a", "id": "A"}, {"path": "/b", "id": "A"}, {"path": "/c", "id": "B"}])");
  auto tracks = SoundstackLibrary::load(f.at("twice.soundstack"));
  ASSERT_TRUE(tracks);
  ASSERT_EQ(tracks->size(), 3u);
  EXPECT_EQ(tracks->at(0).id, "A");
  EXPECT_NE(tracks->at(1).id, "A");
  EXPECT_NE(tracks->at(1).id, "B");
  EXPECT_EQ(tracks->at(1).path, "/b");
  EXPECT_EQ(tracks->at(2).id, "B");
}

TEST(SoundstackLibrary, RemoveMovesToTheTrashAndNeverTheRoot) {
  LibraryFixture f;
  f.file("Old.soundstack", "[1]");
  f.file("Folder/inner.soundstack");
  const std::string trash = Paths::join(Folders::dataHome(), "Trash");
  EXPECT_TRUE(SoundstackLibrary::remove(f.at("Old.soundstack")));
  EXPECT_FALSE(FileIO::existsNoFollow(f.at("Old.soundstack")));
  // The trash follows the freedesktop layout: the bytes go to files/ and a matching .trashinfo
  // record to info/. The content [1] is no valid clip list, so removing cannot depend on decoding
  // it.
  EXPECT_EQ(FileIO::read(Paths::join(trash, "files/Old.soundstack")), "[1]");
  EXPECT_TRUE(FileIO::exists(Paths::join(trash, "info/Old.soundstack.trashinfo")));
  EXPECT_TRUE(SoundstackLibrary::remove(f.at("Folder")));
  EXPECT_TRUE(FileIO::exists(Paths::join(trash, "files/Folder/inner.soundstack")));
  EXPECT_FALSE(SoundstackLibrary::remove(f.root));
  // A trailing slash is another spelling of the root and must be refused as well.
  EXPECT_FALSE(SoundstackLibrary::remove(f.root + "/"));
  EXPECT_FALSE(SoundstackLibrary::remove(f.at("gone.soundstack")));
  EXPECT_TRUE(FileIO::isDirectory(f.root));
}
