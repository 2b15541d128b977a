/*
 * Covers the bridge messages that act on sound files: describing, renaming, trashing, restoring,
 * importing and pasting, and the choice of a free file name. The tests send messages as the page
 * would, then compare the reply with what is on disk and in the library database. Trash, unlocking
 * and clipboard are replaced by functions of the fixture, which lets a test make the trash refuse
 * or the clipboard stall. Where a test must show that a message does not block, it calls receive
 * directly and collects the answer later.
 */
#include "bridge/LibraryFixture.h"
#include "bridge/LibraryQueueHold.h"

#include "bridge/files/FileActionHandlers.h"
#include "bridge/library/LibraryFolderHandlers.h"
#include "bridge/mix/MixHandlers.h"
#include "compose/MixStore.h"
#include "compose/SoundstackLibrary.h"
#include "platform/files/FileIO.h"
#include "platform/formats/PathText.h"
#include "render/BextWriter.h"
#include "support/AudioFixtures.h"
#include "support/LongPaths.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// The replacements are set before makeBridge is called, and the library folder is registered
// afterwards under the id lib, which the folder counts use as their key.
class FileActions : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    trash = folder.path() + "/trash";
    fs::create_directories(trash);
    // Moves the file into a plain folder under its own name. A second file of the same name would
    // replace the first there, so a test should trash distinct names. A refusal leaves the file
    // where it is and returns only an error text.
    serviceSet.calls.moveToTrash = [this](const std::string& path) {
      DesktopTrash::Result result;
      if (refuseTrash) {
        result.error = "Operation not permitted";
        return result;
      }
      std::string to = trash + "/" + fs::path(path).filename().string();
      fs::rename(path, to);
      result.trashedPath = to;
      return result;
    };
    // Records each path, so a test can tell which files were unlocked before being trashed.
    serviceSet.calls.clearUserLock = [this](const std::string& path) {
      unlocked.push_back(path);
      return true;
    };
    // Answers at once from pasteboard, or keeps the callback in stalled so that a test can answer
    // late by calling it.
    services.pasteboardFilePaths = [this](const std::function<void(std::vector<std::string>)>& done) {
      if (clipboardAnswers)
        done(pasteboard);
      else
        stalled.push_back(done);
    };
    makeBridge();
    ASSERT_TRUE(database->addFolder("lib", libraryFolder));
  }

  // Writes a short sound into the library folder. An indexed one also gets a row marked as
  // favorite; that mark later shows whether a row was carried over or made anew. With indexed
  // false the file exists on disk only.
  std::string sound(const std::string& name, bool indexed = true) {
    std::string path = libraryFolder + "/" + name;
    AudioFixtures::write(path, AudioFixtures::constant(1, 441, 0.1f));
    if (indexed) {
      EXPECT_TRUE(database->insert({row(name)}));
      EXPECT_TRUE(database->setFavorite(path, true));
    }
    return path;
  }

  std::string trash;
  bool refuseTrash = false;
  std::vector<std::string> unlocked;
  std::vector<std::string> pasteboard;
  // A clipboard owner that never answers keeps the requests here.
  bool clipboardAnswers = true;
  std::vector<std::function<void(std::vector<std::string>)>> stalled;
};

TEST_F(FileActions, DescriptionsAreOneLineOf250CharactersAndReachTheFileWhenItIsAWav) {
  std::string wav = sound("tone.wav");
  std::string aiff = libraryFolder + "/tone.aiff";
  AudioFixtures::write(aiff, AudioFixtures::constant(1, 441, 0.1f), 44100, AudioFileType::aiff);
  // The carriage return and the line feed each become one space, hence the two spaces in "kick
  // deep". 300 characters are cut to 250. The AIFF file is not written to, so its reply says
  // inFile false. A text that is not a string is refused like a path outside the library.
  struct Case {
    std::string path;
    json text;
    json reply;
    std::optional<std::string> error;
  } cases[] = {
      {wav, "kick\r\ndeep", {{"inFile", true}, {"description", "kick  deep"}}, {}},
      {wav, std::string(300, 'y'), {{"inFile", true}, {"description", std::string(250, 'y')}}, {}},
      {aiff, "loop", {{"inFile", false}, {"description", "loop"}}, {}},
      {"/etc/hostname", "x", nullptr, "Not allowed"},
      {wav, 5, nullptr, "Not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.text.dump());
    auto answer = call("setFileDescription", json::array({c.path, c.text}));
    EXPECT_EQ(answer->result, c.reply);
    EXPECT_EQ(answer->error, c.error);
  }
  // The file holds the text of the second case, the last one accepted for it; the refused number 5
  // left it alone. The file had no such chunk before, so it gets the default originator and an
  // empty reference and history.
  auto fields = BextWriter::existingFieldsOfFile(wav);
  ASSERT_TRUE(fields);
  EXPECT_EQ(*fields, (BextWriter::Fields{std::string(250, 'y'), "TAMBRELIX", "", ""}));
  EXPECT_EQ(database->row(wav)->description, std::string(250, 'y'));
  // Writing the description must leave no temporary file beside the sounds.
  auto names = FileIO::list(libraryFolder).value_or(std::vector<std::string>{});
  for (const auto& name : names) EXPECT_EQ(name.find(".tambrelix-tmp"), std::string::npos);

  // A file with a chunk of its own keeps its originator, reference and coding history.
  BextWriter::writeWaveFile(wav, {"old", "Field Recorder", "R-7", "A=PCM"}, libraryFolder + "/own.wav");
  call("setFileDescription", json::array({libraryFolder + "/own.wav", "new"}));
  EXPECT_EQ(BextWriter::existingFieldsOfFile(libraryFolder + "/own.wav"),
            (BextWriter::Fields{"new", "Field Recorder", "R-7", "A=PCM"}));

  // A file that is not a WAV after all: the library still gets the text, the page the reason.
  folder.write("lib/broken.wav", "garbage");
  // The failure is reported inside the result, next to inFile, and the file's bytes stay as they
  // were.
  auto answer = call("setFileDescription", json::array({libraryFolder + "/broken.wav", "text"}));
  EXPECT_EQ(answer->result->at("inFile"), false);
  EXPECT_EQ(answer->result->at("error"), "The file is not a WAV file.");
  EXPECT_EQ(*FileIO::read(libraryFolder + "/broken.wav"), "garbage");
}

// The refused names come first because they leave kick.wav in place for the next case; the
// accepted one moves it away and must stay last.
TEST_F(FileActions, RenameKeepsTheRowAndMovesTheComposition) {
  std::string kick = sound("kick.wav");
  sound("taken.wav");
  TrackComposition composition;
  composition.gainDb = 3;
  ASSERT_FALSE(bridge->compositionStore().set(composition, kick));
  // Names are trimmed before use, so one of only spaces is invalid. In the escape form two NULs
  // stand for one, which decodes but is not allowed in a name, while a NUL followed by b does not
  // decode at all and gets a different error. "taken" collides because it is completed to
  // taken.wav. "Deep Kick.WAV" is not given a second extension, although its case differs from the
  // file's.
  struct Case {
    json body;
    std::optional<std::string> error;
    json newPath;
  } cases[] = {
      {json::array({kick, " .hidden "}), "Invalid name", nullptr},
      {json::array({kick, "a/b"}), "Invalid name", nullptr},
      {json::array({kick, "a:b"}), "Invalid name", nullptr},
      {json::array({kick, "   "}), "Invalid name", nullptr},
      {json::array({kick, std::string("a\0\0b.wav", 8)}), "Invalid name", nullptr},
      {json::array({kick, "a\tb"}), "Invalid name", nullptr},
      {json::array({kick, "a\x7f"}), "Invalid name", nullptr},
      {json::array({kick, "evil\u202Ewav.exe"}), "Invalid name", nullptr},               // a format character
      {json::array({kick, std::string("a\0b", 3)}), "The name can't be read", nullptr},  // a broken escape
      {json::array({kick}), "Path not allowed", nullptr},
      {json::array({"/etc/hostname", "x"}), "Path not allowed", nullptr},
      {json::array({kick, "taken"}), "A file with that name already exists", nullptr},
      {json::array({kick, "  Deep Kick.WAV "}), std::nullopt, libraryFolder + "/Deep Kick.WAV"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    auto answer = call("renameFile", c.body);
    EXPECT_EQ(answer->error, c.error);
    if (!c.error) {
      EXPECT_EQ(answer->result, (json{{"ok", true}, {"newPath", c.newPath}}));
    }
  }
  std::string renamed = libraryFolder + "/Deep Kick.WAV";
  EXPECT_TRUE(FileIO::exists(renamed));
  // The old path must have no row left, and the favorite mark on the new one shows that the row
  // was moved and not created afresh.
  EXPECT_FALSE(database->row(kick));
  auto row = database->row(renamed);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->name, "Deep Kick.WAV");
  EXPECT_TRUE(row->favorite);
  EXPECT_FALSE(bridge->compositionStore().composition(kick));
  ASSERT_TRUE(bridge->compositionStore().composition(renamed));
  EXPECT_EQ(bridge->compositionStore().composition(renamed)->gainDb, 3);
  // Without the extension typed, the file's own is added.
  auto answer = call("renameFile", json::array({renamed, "snare"}));
  // The added extension is the file's current one in its exact case, .WAV since the rename above.
  EXPECT_EQ(answer->result->at("newPath"), libraryFolder + "/snare.WAV");
}

// A renamed sound stays in the mix and in saved soundstacks, not only in its composition.
TEST_F(FileActions, ARenamedFileMovesItsMixClipsAndSoundstackClips) {
  std::string kick = sound("kick.wav");
  // The mix gets a store on a file of the test's own, so the saved state can be read back below.
  MixHandlers::state(*bridge).store = std::make_unique<MixStore>(folder.file("mixtracks.json"));
  MixTrack clip;
  clip.id = "a";
  clip.path = kick;
  ASSERT_FALSE(MixHandlers::state(*bridge).store->replace({clip}));
  auto stack = SoundstackLibrary::save({clip}, std::nullopt, "Beat");
  ASSERT_TRUE(stack);
  auto answer = call("renameFile", json::array({kick, "snare"}));
  ASSERT_EQ(answer->error, std::nullopt);
  std::string renamed = libraryFolder + "/snare.wav";
  EXPECT_EQ(MixHandlers::state(*bridge).store->tracks().at(0).path, renamed);
  // A second store opened on the same file proves that the new path was saved and not just changed
  // in memory.
  EXPECT_EQ(MixStore(folder.file("mixtracks.json")).tracks().at(0).path, renamed);
  auto saved = SoundstackLibrary::load(*stack);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->at(0).path, renamed);
}

// Paths that are not UTF-8 come from the page in the escape form and go back in it.
TEST_F(FileActions, NamesThatAreNotUtf8TravelInTheEscapeForm) {
  // The byte A9 on its own is not valid UTF-8, so JSON text can't carry this name as it is.
  std::string odd = sound("caf\xA9.wav");
  auto trashed = call("moveToTrash", json::array({PathText::toJson(odd)}));
  EXPECT_EQ(trashed->result, (json{{"ok", true}, {"trashed", PathText::toJson(trash + "/caf\xA9.wav")}}));
  EXPECT_FALSE(database->row(odd));
  // The trashed path goes back exactly as the reply gave it, as a page would send it without
  // decoding.
  auto restored = call("restoreFromTrash", json::array({trashed->result->value("trashed", "")}));
  EXPECT_EQ(restored->result, (json{{"ok", true}, {"path", PathText::toJson(odd)}}));
  auto renamed = call("renameFile", json::array({PathText::toJson(odd), "plain"}));
  EXPECT_EQ(renamed->result, (json{{"ok", true}, {"newPath", libraryFolder + "/plain.wav"}}));
  EXPECT_TRUE(FileIO::exists(libraryFolder + "/plain.wav"));
  // A malformed escape names no file.
  EXPECT_EQ(call("moveToTrash", json::array({libraryFolder + std::string("/x\0y", 4)}))->error, "Path not allowed");
}

// A path longer than the kernel takes at once is described and renamed like any other.
TEST_F(FileActions, AFileAtAVeryLongPathIsDescribedAndRenamed) {
  // Linux takes at most 4096 bytes of path in one call, and 4950 lies beyond that. The sound is
  // therefore made at a short path first and then moved into the deep folder.
  std::string deep = LongPaths::makeDeepFolder(libraryFolder, 4950);
  ASSERT_TRUE(LongPaths::moveInto(sound("staged.wav", false), deep, "kick.wav"));
  auto described = call("setFileDescription", json::array({deep + "/kick.wav", "deep"}));
  EXPECT_EQ(described->result, (json{{"inFile", true}, {"description", "deep"}}));
  EXPECT_EQ(BextWriter::existingFieldsOfFile(deep + "/kick.wav"), (BextWriter::Fields{"deep", "TAMBRELIX", "", ""}));
  auto answer = call("renameFile", json::array({deep + "/kick.wav", "snare"}));
  EXPECT_EQ(answer->error, std::nullopt);
  EXPECT_EQ(answer->result, (json{{"ok", true}, {"newPath", deep + "/snare.wav"}}));
  EXPECT_TRUE(FileIO::exists(deep + "/snare.wav"));
  EXPECT_FALSE(FileIO::exists(deep + "/kick.wav"));
}

// A scan keeps the library's queue busy for seconds: no message waits for it on the main thread.
// Each one returns while the queue is held and answers once it is free.
TEST_F(FileActions, MessagesThatTouchTheLibraryNeverWaitForItsQueue) {
  std::string kick = sound("kick.wav"), plain = sound("plain.wav"), level = sound("level.wav"),
              gone = sound("gone.wav");
  // The file goes but its row stays, which is what previewFile has to discover and clean up.
  ASSERT_FALSE(FileIO::removeFile(gone));
  // The cases run in order on one library and build on each other. Of the four sounds, moveToTrash
  // removes the row of plain.wav and previewFile that of gone.wav, so libraryFolderCounts finds 2.
  // setBrastowFolder then raises the number of folders from 1 to 2 and brings it back to 1.
  struct Case {
    const char* name;
    json body;
    std::function<void(const json& answer)> check;
  };
  const Case cases[] = {
      {"renameFile", json::array({kick, "snare"}),
       [&](const json& answer) {
         EXPECT_EQ(answer, (json{{"ok", true}, {"newPath", libraryFolder + "/snare.wav"}}));
         auto moved = database->row(libraryFolder + "/snare.wav");
         ASSERT_TRUE(moved);
         EXPECT_TRUE(moved->favorite);
         EXPECT_FALSE(database->row(kick));
       }},
      {"moveToTrash", json::array({plain}),
       [&](const json& answer) {
         EXPECT_EQ(answer, (json{{"ok", true}, {"trashed", trash + "/plain.wav"}}));
         EXPECT_FALSE(database->row(plain));
       }},
      {"fileLevels", json::array({level}),
       [&](const json& answer) {
         EXPECT_TRUE(answer.contains("peakDb") && answer.contains("rmsDb")) << answer.dump();
       }},
      {"previewFile", json::array({gone}),
       [&](const json& answer) {
         EXPECT_EQ(answer, (json{{"error", "missing"}, {"removed", true}}));
         EXPECT_FALSE(database->row(gone));
       }},
      {"libraryFolderCounts", json::array(),
       [&](const json& answer) {
         EXPECT_EQ(answer["byFolder"], (json{{"lib", 2}}));
       }},
      {"setBrastowFolder", json::array({true}),
       [&](const json& answer) {
         EXPECT_EQ(answer["path"], LibraryFolderHandlers::recordingsFolder());
         EXPECT_EQ(database->folders().size(), 2u);
       }},
      {"setBrastowFolder", json::array({false}),
       [&](const json& answer) {
         EXPECT_EQ(answer, json(nullptr));
         EXPECT_EQ(database->folders().size(), 1u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.body.dump());
    // The answer is shared with the reply callback, which runs after receive has returned.
    auto answer = std::make_shared<Answer>();
    {
      // The hold lasts to the end of this block. The answer can't be awaited inside it, because
      // the work behind the message needs the queue that is being held.
      LibraryQueueHold hold(*database);
      bridge->receive(message(c.name, c.body),
                      PageReply([answer](const std::optional<json>& result, const std::optional<std::string>& error) {
                        ++answer->count;
                        answer->result = result;
                        answer->error = error;
                      }));
      // Had receive waited for the queue, it could not have returned with the hold still in place.
      EXPECT_TRUE(hold.stillHeld()) << "the message waited for the library's queue";
    }
    ASSERT_TRUE(MainQueue::runUntil([&] { return answer->count > 0; }, 30));
    // One message gets exactly one answer, even when its work is done later.
    EXPECT_EQ(answer->count, 1);
    EXPECT_EQ(answer->error, std::nullopt);
    c.check(answer->result.value_or(json()));
  }
}

TEST_F(FileActions, TrashAndRestore) {
  std::string own = sound("own.wav"), plain = sound("plain.wav");
  // Only paths in ownCopyPaths are unlocked before the move, and a trashed path is dropped from
  // the set. The later move of plain.wav therefore leaves unlocked at one entry.
  FileActionHandlers::state(*bridge).ownCopyPaths.insert(own);
  auto answer = call("moveToTrash", json::array({own}));
  EXPECT_EQ(answer->result, (json{{"ok", true}, {"trashed", trash + "/own.wav"}}));
  EXPECT_EQ(unlocked, std::vector<std::string>{own});
  EXPECT_TRUE(FileActionHandlers::state(*bridge).ownCopyPaths.empty());
  EXPECT_FALSE(database->row(own));
  call("moveToTrash", json::array({plain}));
  EXPECT_EQ(unlocked.size(), 1u);

  // A file that is already gone is a normal result with missing set, not an error; errors are for
  // paths that are not allowed and for a trash that refuses.
  EXPECT_EQ(call("moveToTrash", json::array({own}))->result, (json{{"ok", false}, {"missing", true}}));
  EXPECT_EQ(call("moveToTrash", json::array({"/etc/hostname"}))->error, "Path not allowed");
  refuseTrash = true;
  std::string locked = sound("locked.wav");
  EXPECT_EQ(call("moveToTrash", json::array({locked}))->error, "Could not move to Trash: Operation not permitted");
  // After a refusal the file is still in the library, so its row must be too.
  EXPECT_TRUE(database->row(locked));

  // The previous place taken by another file: nothing moves.
  sound("plain.wav", false);
  // Restoring must not overwrite the new plain.wav that now occupies the old place.
  EXPECT_EQ(call("restoreFromTrash", json::array({trash + "/plain.wav"}))->error, "Cannot restore");
  EXPECT_EQ(call("restoreFromTrash", json::array({trash + "/unknown.wav"}))->error, "Cannot restore");
  auto restored = call("restoreFromTrash", json::array({trash + "/own.wav"}));
  EXPECT_EQ(restored->result, (json{{"ok", true}, {"path", own}}));
  EXPECT_TRUE(database->row(own));  // rescanned into the library
  // A trashed path can be restored once; the second request finds nothing to bring back.
  EXPECT_EQ(call("restoreFromTrash", json::array({trash + "/own.wav"}))->error, "Cannot restore");
}

TEST_F(FileActions, ImportsCopyOnlyLibraryAudioIntoLibraryFolders) {
  // outside is never added to the roots, so it is refused as a destination and its secret.wav is
  // not copied, while drop is added below and may be read.
  std::string outside = folder.path() + "/outside";
  fs::create_directories(outside);
  AudioFixtures::write(outside + "/secret.wav", AudioFixtures::constant(1, 441, 0.1f));
  std::string source = folder.path() + "/drop";
  fs::create_directories(source);
  roots.add(source);
  AudioFixtures::write(source + "/a.wav", AudioFixtures::constant(1, 441, 0.1f));
  folder.write("drop/notes.txt", "text");
  std::string into = libraryFolder + "/in";
  fs::create_directories(into);
  // A listed project takes copies even where no allowed root reaches.
  std::string project = folder.path() + "/project";
  fs::create_directories(project);
  bridge->projectStore().replace({{"project", project, std::nullopt}});

  // A source that is not allowed counts as skipped, not failed: a.wav with secret.wav gives copied
  // 1 and skipped 1. The pasteboard is still empty here, and a paste with nothing to copy answers
  // without a failed field.
  struct Case {
    const char* name;
    json body;
    json reply;
    std::optional<std::string> error;
  } cases[] = {
      {"importFilesToFolder", json::array({into}), nullptr, "Missing destination/paths"},
      {"importFilesToFolder",
       json::array({project, json::array({source + "/a.wav"})}),
       {{"copied", 1}, {"skipped", 0}, {"failed", 0}},
       {}},
      {"pasteIntoFolder", json::array({project}), {{"copied", 0}, {"skipped", 0}}, {}},
      {"pasteIntoFolder", json::array({outside}), nullptr, "Unknown destination"},
      {"importFilesToFolder", json::array({outside, json::array({source + "/a.wav"})}), nullptr, "Unknown destination"},
      {"importFilesToFolder",
       json::array({into, json::array({source + "/notes.txt"})}),
       {{"copied", 0}, {"skipped", 1}, {"failed", 0}},
       {}},
      {"importFilesToFolder",
       json::array({into, json::array({source + "/a.wav", outside + "/secret.wav"})}),
       {{"copied", 1}, {"skipped", 1}, {"failed", 0}},
       {}},
      {"pasteIntoFolder", json::array({into}), {{"copied", 0}, {"skipped", 0}}, {}},
      {"pasteIntoFolder", json::array(), nullptr, "No destination"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.body.dump());
    auto answer = call(c.name, c.body);
    EXPECT_EQ(answer->result, c.reply);
    EXPECT_EQ(answer->error, c.error);
  }
  EXPECT_TRUE(FileIO::exists(into + "/a.wav"));
  EXPECT_TRUE(FileIO::exists(project + "/a.wav"));
  EXPECT_FALSE(FileIO::exists(into + "/secret.wav"));
  size_t activities = eventsNamed("copyActivity").size();
  EXPECT_GE(activities, 2u);  // only the import that copied: start and end

  // The import above already put a.wav into this folder, so the pasted copy must take the next
  // name, a 2.wav. As files were handled this time, the reply has the failed field again.
  pasteboard = {source + "/a.wav"};
  auto answer = call("pasteIntoFolder", json::array({into}));
  EXPECT_EQ(answer->result, (json{{"copied", 1}, {"skipped", 0}, {"failed", 0}}));
  EXPECT_TRUE(FileIO::exists(into + "/a 2.wav"));
}

// A NUL cuts a path short at the system call, where every numbered name of the cut path exists:
// such a destination is refused at once, and later copies still run.
TEST_F(FileActions, PathsHoldingANulAreRefusedAndLaterCopiesStillRun) {
  std::string source = folder.path() + "/drop";
  fs::create_directories(source);
  roots.add(source);
  AudioFixtures::write(source + "/a.wav", AudioFixtures::constant(1, 441, 0.1f));
  std::string into = libraryFolder + "/in";
  fs::create_directories(into);
  const std::string nul("\0\0", 2);  // a NUL in the escape form the page sends
  // The NUL is placed inside and at the end of a destination, at the end of a source, and in the
  // paths of paste, rename and trash. Each message must give the same error, whichever argument
  // holds it.
  struct Case {
    const char* name;
    json body;
  } cases[] = {
      {"importFilesToFolder", json::array({into + nul + "x", json::array({source + "/a.wav"})})},
      {"importFilesToFolder", json::array({into + "/" + nul, json::array({source + "/a.wav"})})},
      {"importFilesToFolder", json::array({into, json::array({source + "/a.wav" + nul})})},
      {"pasteIntoFolder", json::array({into + nul + "x"})},
      {"renameFile", json::array({source + "/a.wav" + nul, "b"})},
      {"moveToTrash", json::array({source + "/a.wav" + nul})},
  };
  // With a file on the clipboard, the refused paste can't be mistaken for one that had nothing to
  // copy.
  pasteboard = {source + "/a.wav"};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.body.dump());
    auto answer = call(c.name, c.body);
    EXPECT_EQ(answer->count, 1);
    EXPECT_EQ(answer->error, "A path can't hold a NUL character");
  }
  for (int i = 0; i < 3; ++i) {
    auto answer = call("importFilesToFolder", json::array({into, json::array({source + "/a.wav"})}));
    EXPECT_EQ(answer->result, (json{{"copied", 1}, {"skipped", 0}, {"failed", 0}})) << i;
  }
  // The three imports give a.wav, a 2.wav and a 3.wav. A count of exactly 3 also shows that the
  // refused messages copied nothing here.
  EXPECT_EQ(FileIO::list(into).value_or(std::vector<std::string>{}).size(), 3u);
}

// A clipboard owner that never answers holds up neither the paste nor any other message.
TEST_F(FileActions, APasteWaitsForTheClipboardOnlyAShortWhile) {
  // clipboardWaitSeconds is shared by all tests of the program. The destructor puts it back to 3.0
  // even when a failed ASSERT leaves the test early.
  struct Wait {
    ~Wait() { FileActionHandlers::clipboardWaitSeconds = 3.0; }
  } restore;
  FileActionHandlers::clipboardWaitSeconds = 0.3;
  std::string into = libraryFolder + "/in";
  fs::create_directories(into);
  // The clipboard has a real file to offer, so a late answer that was still honored would show up
  // as a copy.
  pasteboard = {sound("kick.wav")};
  clipboardAnswers = false;

  auto paste = std::make_shared<Answer>();
  bridge->receive(message("pasteIntoFolder", json::array({into})),
                  PageReply([paste](const std::optional<json>& result, const std::optional<std::string>& error) {
                    ++paste->count;
                    paste->result = result;
                    paste->error = error;
                  }));
  // Another message is answered while the paste is still waiting, which shows that the wait does
  // not block the main thread.
  EXPECT_EQ(call("getProjects")->count, 1);
  EXPECT_EQ(paste->count, 0);
  // The limit of 2 s lies between the shortened wait of 0.3 s and the usual 3.0 s, so this fails
  // if the shortened value is not used.
  ASSERT_TRUE(MainQueue::runUntil([&] { return paste->count > 0; }, 2));
  // Running out of time gives the same reply as an empty clipboard, not an error.
  EXPECT_EQ(paste->result, (json{{"copied", 0}, {"skipped", 0}}));

  // The owner answering late changes nothing.
  ASSERT_EQ(stalled.size(), 1u);
  // Calls the handler's own callback after it has given up. There must be no second answer, and
  // the destination must stay empty.
  stalled[0](pasteboard);
  MainQueue::runFor(0.2);
  EXPECT_EQ(paste->count, 1);
  EXPECT_EQ(FileIO::list(into).value_or(std::vector<std::string>{}), std::vector<std::string>{});
}

TEST(UniqueDestination, TheFirstFreeNumberedName) {
  TempFolder folder;
  folder.write("Loop.wav", "");
  folder.write("Loop 2.wav", "");
  folder.write("Notes", "");
  // Numbering starts at 2 and goes before the extension: Loop.wav and Loop 2.wav exist, so Loop
  // 3.wav is next. A name without an extension gets the number at its end, and a free name comes
  // back unchanged.
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {{"Loop.wav", "Loop 3.wav"}, {"Notes", "Notes 2"}, {"New.wav", "New.wav"}};
  for (const auto& c : cases)
    EXPECT_EQ(FileActionHandlers::uniqueDestination(c.name, folder.path()), folder.file(c.expected)) << c.name;
}

}  // namespace
