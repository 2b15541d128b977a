/*
 * Sends the page's mix, preview and soundstack messages through a bridge and checks the answers,
 * the stored mix, the preview player and the library. Most tests use call, which gives back the
 * finished answer; those about order or background work use receive with a PageReply of their own
 * and then run the main queue until the answers are in. Results are checked against the file
 * through onDisk, which opens a second store on it, as well as against the live store in the
 * bridge's state. Tests that create BackgroundStoreWrites must settle it before they read the
 * file.
 */
#include "bridge/BridgeHandlers.h"
#include "bridge/LibraryFixture.h"
#include "bridge/LibraryQueueHold.h"

#include "audition/PreviewPlayer.h"
#include "bridge/audition/PreviewHandlers.h"
#include "bridge/mix/MixClipHandlers.h"
#include "bridge/mix/MixHandlers.h"
#include "bridge/online/OnlineSources.h"
#include "compose/MixPreviewPlayer.h"
#include "compose/MixStore.h"
#include "compose/SoundstackLibrary.h"
#include "platform/files/ExclusiveCopy.h"
#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/formats/PathText.h"
#include "platform/queues/TimeStamp.h"
#include "support/AudioFixtures.h"
#include "support/BackgroundStoreWrites.h"

#include <chrono>
#include <cstring>
#include <ctime>

namespace {

using json = nlohmann::json;

// Makes a clip whose trimEnd is one second whatever the file holds. Nothing is opened here, so a
// test can also name a path that does not exist.
MixTrack mixClip(const std::string& id, const std::string& path) {
  MixTrack t;
  t.id = id;
  t.path = path;
  t.displayName = id;
  t.trimEnd = 1;
  return t;
}

// A bridge with its own library and a null-device engine (LibraryFixture), the mix in a file of
// its own and "sounds" as an allowed root.
class MixMessages : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    MixHandlers::state(*bridge).store = std::make_unique<MixStore>(folder.file("mixtracks.json"), nullptr);
    // Only "sounds" becomes an allowed root. a.wav inside it and b.wav beside it hold the same
    // audio, so a difference in how the two are treated comes from where they lie.
    ASSERT_FALSE(FileIO::createDirectories(folder.file("sounds")));
    roots.add(folder.file("sounds"));
    AudioFixtures::write(folder.file("sounds/a.wav"), AudioFixtures::constant(1, 4410, 0.5f));
    AudioFixtures::write(folder.file("b.wav"), AudioFixtures::constant(1, 4410, 0.5f));
    // The soundstack folder lies outside this test's temporary folder and keeps what an earlier
    // test saved. It is removed so that names and counts of stacks start from nothing.
    ASSERT_FALSE(FileIO::removeTree(SoundstackLibrary::rootDirectory()));
  }
  void TearDown() override {
    // The registered online sources are shared by the whole process. Emptying them keeps a fake
    // source out of the tests that follow.
    OnlineSources::install({});
    LibraryFixture::TearDown();
  }
  MixStore& store() { return *MixHandlers::state(*bridge).store; }
  // Reads the file afresh through a store of its own, so it shows what was really saved and not
  // what the bridge's store holds in memory.
  std::vector<MixTrack> onDisk() { return MixStore(folder.file("mixtracks.json"), nullptr).tracks().toVector(); }
  // With an error given, the result must be null as well. Without one, only the missing error and
  // the single answer are checked, and the result is left to the caller.
  void expect(const std::shared_ptr<Answer>& answer, const std::optional<std::string>& error, const char* name) {
    EXPECT_EQ(answer->count, 1) << name;
    EXPECT_EQ(answer->error, error) << name;
    if (error) {
      EXPECT_EQ(answer->result, json(nullptr)) << name;
    }
  }
};

// Refused messages must leave the mix untouched. Each row starts from a saved mix of one clip and
// is sent twice over, once with its plain body and once with the body prepared beforehand, because
// both ways must end in the same error.
TEST_F(MixMessages, ArgumentErrors) {
  struct Case {
    const char* message;
    json arguments;
    std::string error;
  };
  const Case cases[] = {
      {"mixRemoveTrack", json::array(), "Missing id"},
      {"mixRemoveTrack", json::array({5}), "Missing id"},
      {"mixUpdateTrack", json::array({"A"}), "Missing id/patch"},
      {"mixUpdateTrack", json::array({"A", "gain"}), "Missing id/patch"},
      {"mixUpdateTrack", json::array({"Z", json::object()}), "Track not found"},
      {"mixReplaceTracks", json::array({"text"}), "Missing tracks"},
      {"mixReplaceTracks", json::array({json::array({json{{"gain", 1}}})}), "Bad tracks payload"},
      {"mixReplaceTracks", json::array({json::array({json{{"path", "/a"}, {"muted", "yes"}}})}), "Bad tracks payload"},
      {"soundstacksCreateFolder", json::array(), "Missing name"},
      {"soundstacksCreateFolder", json::array({"."}), "Could not create folder"},
      {"soundstackSave", json::array({5}), "Nothing to save"},
      {"soundstackOpen", json::array({7}), "Could not open soundstack"},
      {"soundstackRemove", json::array({"/etc/passwd"}), "Could not remove"},
  };
  // Each also as the web view delivers a body its handler takes prepared off the main thread.
  for (const bool prepared : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(prepared ? "prepared" : "as sent");
      ASSERT_FALSE(store().replace({mixClip("A", folder.file("sounds/a.wav"))}));
      // An old time on the file serves as a marker. Comparing the clips alone would miss a refused
      // message that rewrote the same mix.
      ASSERT_FALSE(FileIO::setModificationTime(store().fileURL(), 1000));
      auto sent = message(c.message, c.arguments);
      if (prepared) sent.prepared = BridgeHandlers::prepare(sent);
      expect(send(sent), c.error, c.message);
      EXPECT_EQ(onDisk(), std::vector<MixTrack>{mixClip("A", folder.file("sounds/a.wav"))}) << c.message;
      EXPECT_EQ(FileIO::modificationTime(store().fileURL()), 1000.0) << c.message << " wrote the mix";
    }
  }
}

// Shows how a patch is applied field by field. Numbers are held to their range, so a pan of 4
// becomes 1; a curve with one entry that is no number is ignored as a whole; an empty or null
// curve removes it. The fields id and sourceDuration cannot be patched.
TEST_F(MixMessages, PatchTable) {
  struct Case {
    json patch;
    std::function<bool(const MixTrack&)> holds;
    // What isLiveOnly must say of the patch. One field outside the live ones is enough to make it
    // false, as with gain together with trimEnd. An empty patch counts as live, since it holds no
    // such field.
    bool live;
  };
  const Case cases[] = {
      {{{"pan", 4}}, [](const MixTrack& t) { return t.pan == 1; }, true},
      {{{"pan", "left"}}, [](const MixTrack& t) { return t.pan == 0; }, true},
      {{{"gain", 1e300}}, [](const MixTrack& t) { return t.gain == MixTrack::maxGain; }, true},
      {{{"muted", 1}}, [](const MixTrack& t) { return t.muted; }, true},
      {{{"gain", 0.5}, {"trimEnd", 3}}, [](const MixTrack& t) { return t.gain == 0.5 && t.trimEnd == 3; }, false},
      {{{"fadeCurve", {0, 1, 2, 0.5}}},
       [](const MixTrack& t) {
         return t.fadeCurve == std::vector<double>{0, 1, 2, 0.5};
       },
       false},
      {{{"fadeCurve", {0, 1, "x", 2, 0.5}}},
       [](const MixTrack& t) {
         return t.fadeCurve == std::vector<double>{9, 9};
       },
       false},
      {{{"fadeCurve", json::array()}}, [](const MixTrack& t) { return !t.fadeCurve; }, false},
      {{{"fadeCurve", nullptr}}, [](const MixTrack& t) { return !t.fadeCurve; }, false},
      {{{"selectionStart", 2}, {"selectionEnd", nullptr}},
       [](const MixTrack& t) { return t.selectionStart == 2.0 && !t.selectionEnd; },
       true},
      {{{"id", "B"}, {"path", "/x"}, {"sourceDuration", 9}},
       [](const MixTrack& t) { return t.id == "A" && t.sourceDuration == 0; },
       false},
      {json::object(), [](const MixTrack& t) { return t.gain == 1; }, true},
  };
  for (const auto& c : cases) {
    MixTrack start = mixClip("A", "/a");
    // The starting values differ from what the rows set, so a field that was kept, changed or
    // cleared can be told apart. The curve of two nines is what must survive a bad curve.
    start.fadeCurve = std::vector<double>{9, 9};
    start.selectionEnd = 4;
    start.sourceDuration = 0;
    ASSERT_FALSE(store().replace({start}));
    ASSERT_FALSE(FileIO::setModificationTime(store().fileURL(), 1000));
    auto answer = call("mixUpdateTrack", json::array({"A", c.patch}));
    ASSERT_FALSE(answer->error) << c.patch;
    EXPECT_TRUE(c.holds(onDisk().at(0))) << c.patch;
    // The answer and the file must describe the same clip, so the page can take the answer as the
    // saved state.
    EXPECT_EQ(MixTrack::fromStoredJson(*answer->result), onDisk().at(0)) << c.patch;
    EXPECT_TRUE(answer->result->contains("pan")) << c.patch;
    // The file is written for each row, even for the empty patch and for patches whose values were
    // ignored.
    EXPECT_NE(FileIO::modificationTime(store().fileURL()), 1000.0) << c.patch;
    EXPECT_EQ(MixHandlers::isLiveOnly(c.patch), c.live) << c.patch;
  }
}

TEST_F(MixMessages, StateRemoveReplaceAndClear) {
  auto empty = call("mixGetState");
  // An empty mix answers with an empty list and an empty object and not with null, so both members
  // can be relied on.
  EXPECT_EQ(empty->result, (json{{"tracks", json::array()}, {"peaksById", json::object()}}));
  // b.wav lies outside the allowed roots: it shows as missing, its file is never read.
  // Sent as it is and prepared off the main thread as the web view does for it: the same mix.
  const json clips = json::array({json::array({json{{"path", folder.file("sounds/a.wav")}, {"id", "A"}},
                                               json{{"path", folder.file("b.wav")}, {"id", "B"}, {"pan", 0.5}},
                                               json{{"path", folder.file("sounds/a.wav")}, {"id", "A"}}})});
  auto replaced = call("mixReplaceTracks", clips);
  EXPECT_EQ(replaced->result, json(nullptr));
  const auto asSent = onDisk();
  // The third clip repeats the id A. It is kept as a clip of its own and not dropped as a
  // duplicate.
  ASSERT_EQ(asSent.size(), 3u);
  auto sent = message("mixReplaceTracks", clips);
  sent.prepared = BridgeHandlers::prepare(sent);
  ASSERT_TRUE(sent.prepared);
  EXPECT_EQ(send(sent)->result, json(nullptr));
  const auto prepared = onDisk();
  ASSERT_EQ(prepared.size(), 3u);
  // Only the first two clips are compared between the two ways of sending. The third gets a new id
  // when the mix is replaced, so it is merely checked not to be A.
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(prepared[i], asSent[i]) << i;
  // A repeated id is made distinct either way.
  EXPECT_NE(prepared[2].id, "A");
  EXPECT_EQ(onDisk()[1].pan, 0.5);
  ASSERT_FALSE(store().replace(std::vector<MixTrack>{}));
  // The outer array of clips is the argument list, so clips[0] is the list of tracks and this
  // sends its first two, without the repeated id.
  replaced = call("mixReplaceTracks", json::array({json::array({clips[0][0], clips[0][1]})}));
  ASSERT_EQ(onDisk().size(), 2u);
  auto state = call("mixGetState")->result.value();
  EXPECT_EQ(state["tracks"].size(), 2u);
  // A clip sent without a pan is listed without one, unlike the answer to mixUpdateTrack, which
  // carries a pan even when the patch did not set it.
  EXPECT_FALSE(state["tracks"][0].contains("pan"));
  EXPECT_EQ(state["peaksById"]["A"]["pos"].size(), 12000u);
  // A clip that may not be read keeps its place in peaksById with an empty waveform, so the page
  // still finds an entry for the id.
  EXPECT_EQ(state["peaksById"]["B"]["pos"].size(), 0u);
  // Removing an unknown id is no error here: the answer is the unchanged list of two.
  auto removed = call("mixRemoveTrack", json::array({"nobody"}));
  EXPECT_EQ(removed->result.value()["tracks"].size(), 2u);
  removed = call("mixRemoveTrack", json::array({"A"}));
  EXPECT_EQ(removed->result.value()["tracks"][0]["id"], "B");
  EXPECT_EQ(call("mixClear")->result, json(nullptr));
  EXPECT_TRUE(onDisk().empty());
}

TEST_F(MixMessages, AddTrack) {
  folder.write("sounds/text.wav", "not audio at all");
  // 120000 frames at 48000 Hz last 2.5 s, the value expected below for both trimEnd and
  // sourceDuration. A length worked out at 44100 Hz would come out differently.
  AudioFixtures::write(folder.file("sounds/long.wav"), AudioFixtures::constant(2, 120000, 0.25f), 48000);
  struct Case {
    json arguments;
    std::string error;
  };
  const Case refused[] = {
      {json::array({5}), "Path not allowed"},
      {json::array({folder.file("b.wav")}), "Path not allowed"},
      {json::array({folder.file("sounds/../b.wav")}), "Path not allowed"},
      {json::array({folder.file("sounds/text.wav")}), "Could not read file"},
  };
  for (const auto& c : refused) expect(call("mixAddTrack", c.arguments), c.error, "mixAddTrack");
  EXPECT_TRUE(onDisk().empty());

  auto first = call("mixAddTrack", json::array({folder.file("sounds/long.wav")}))->result.value();
  // The same file is added twice on purpose: each adding makes a clip with its own id, and the
  // second starts at zero as well, not after the end of the first.
  auto second = call("mixAddTrack", json::array({folder.file("sounds/long.wav")}))->result.value();
  EXPECT_EQ(first["track"]["trimEnd"], 2.5);
  EXPECT_EQ(first["track"]["sourceDuration"], 2.5);
  EXPECT_EQ(first["track"]["pan"], 0);
  EXPECT_EQ(first["track"]["displayName"], "long.wav");
  // Values that were not set are left out of the answer and not sent as null.
  EXPECT_FALSE(first["track"].contains("fadeCurve") || first["track"].contains("selectionStart"));
  EXPECT_EQ(first["peaks"]["rms"].size(), 12000u);
  EXPECT_NE(first["track"]["id"], second["track"]["id"]);
  ASSERT_EQ(onDisk().size(), 2u);
  EXPECT_EQ(onDisk()[1].offsetSeconds, 0);
}

TEST_F(MixMessages, PreviewPositionAndLoopWhileStopped) {
  auto& preview = bridge->mixPreview();
  struct Case {
    const char* message;
    json arguments;
    double paused;
    bool loop;
  };
  // The rows form one sequence, and each builds on the state the one before it left. A seek
  // without a number keeps 2.5, a negative one is raised to 0, a loop message without a value
  // turns looping off, and a stop brings the position from 3 back to 0.
  const Case cases[] = {
      {"mixSeek", json::array({2.5}), 2.5, false}, {"mixSeek", json::array(), 2.5, false},
      {"mixSeek", json::array({-4}), 0, false},    {"mixSetLoop", json::array({true}), 0, true},
      {"mixSetLoop", json::array(), 0, false},     {"mixSeek", json::array({3}), 3, false},
      {"mixStop", json::array(), 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.message, c.arguments)->result, json(nullptr)) << c.message << c.arguments;
    EXPECT_EQ(preview.pausedSeconds(), c.paused) << c.message << c.arguments;
    EXPECT_EQ(preview.loopEnabled, c.loop) << c.message << c.arguments;
  }
  // Seeking while stopped only moves the position; none of the messages above may start the
  // preview.
  EXPECT_FALSE(preview.isPlaying());
}

// The live preview reads what the mixdown reads: a clip outside the allowed roots is never
// opened, whether playing starts from a play or restarts on a seek.
TEST_F(MixMessages, PreviewPlaysOnlyReadableClips) {
  auto& preview = bridge->mixPreview();
  const auto inside = mixClip("A", folder.file("sounds/a.wav"));
  const auto outside = mixClip("B", folder.file("b.wav"));
  struct Case {
    const char* name;
    std::vector<MixTrack> playing;  // what plays before, if anything
    std::vector<MixTrack> tracks;
    const char* message;
    bool plays;
  };
  const Case cases[] = {
      {"play inside", {}, {inside}, "mixPlay", true},
      {"play outside", {}, {outside}, "mixPlay", false},
      {"seek to outside", {inside}, {outside}, "mixSeek", false},
  };
  for (const auto& c : cases) {
    // Each row begins from a stopped preview, so that what is seen to play at the end comes from
    // this row.
    call("mixStop");
    if (!c.playing.empty()) {
      ASSERT_FALSE(store().replace(c.playing));
      call("mixPlay");
      // Playing begins only after the main queue has run, so a short run is needed before the
      // state is looked at. The row about seeking depends on a preview that really plays first.
      MainQueue::runFor(0.02);
      ASSERT_TRUE(preview.isPlaying()) << c.name;
    }
    // The mix is changed underneath the running preview. The seek then works from the new clips,
    // finds none it may read, and the preview has to end instead of going on with the old clip.
    ASSERT_FALSE(store().replace(c.tracks)) << c.name;
    // The value 0.1 is sent with either message. The answer is null with no sign of whether
    // anything plays, so the player itself is asked afterwards.
    EXPECT_EQ(call(c.message, json::array({0.1}))->result, json(nullptr)) << c.name;
    MainQueue::runFor(0.02);
    EXPECT_EQ(preview.isPlaying(), c.plays) << c.name;
  }
  call("mixStop");
}

// A mix that cannot reach the disk is not answered as saved: the page gets the store's words, and
// the clips it sent stay in the mix while the app runs.
TEST_F(MixMessages, ReplaceThatCannotBeSavedAnswersTheFailure) {
  struct Case {
    const char* label;
    bool folderAtStart;  // the store found a folder where its file belongs, so it never writes
  };
  const Case cases[] = {{"a folder in the file's place at start", true}, {"a folder there since", false}};
  for (const auto& c : cases) {
    TempFolder place;
    const std::string file = place.file("mixtracks.json");
    // Puts a folder with something inside it where the file belongs. No file can be renamed over
    // that, and it is not removed as an empty folder could be, so the save fails whatever the
    // rights of the user running the test.
    auto putFolder = [&] {
      FileIO::removeFile(file).ignore("at start there is no file yet");
      ASSERT_FALSE(FileIO::createDirectories(file + "/inside"));
    };
    // The two cases differ only in whether this comes before or after the store is made. In the
    // first the store meets the folder when it loads, in the second only when it first saves.
    if (c.folderAtStart) putFolder();
    MixHandlers::state(*bridge).store = std::make_unique<MixStore>(file, nullptr);
    if (!c.folderAtStart) putFolder();
    auto answer = call("mixReplaceTracks",
                       json::array({json::array({json{{"path", folder.file("sounds/a.wav")}, {"id", "A"}}})}));
    EXPECT_EQ(answer->count, 1) << c.label;
    EXPECT_EQ(answer->result, json(nullptr)) << c.label;
    ASSERT_TRUE(answer->error) << c.label;
    // Only the beginning is compared, because the text in the brackets is the reason given by the
    // failure and varies.
    EXPECT_EQ(answer->error->rfind("Your mix could not be saved (", 0), 0u) << *answer->error;
    // The clip is in the store although the save failed, and the folder is still there, so nothing
    // was deleted to make room for the file.
    EXPECT_EQ(store().tracks().size(), 1u) << c.label;
    EXPECT_TRUE(FileIO::isDirectory(file)) << c.label;
  }
}

// Follows soundstacks from saving to opening and removing. The rules it pins are that names are
// trimmed and never overwrite, that paths outside the library are refused, and that opening one
// replaces the current mix.
TEST_F(MixMessages, Soundstacks) {
  expect(call("soundstackSave", json::array({"Name"})), "Nothing to save", "empty mix");
  ASSERT_FALSE(store().replace({mixClip("A", folder.file("sounds/a.wav")), mixClip("B", folder.file("b.wav"))}));
  auto tree = call("soundstacksGetTree")->result.value();
  EXPECT_EQ(tree["rootPath"], SoundstackLibrary::rootDirectory());
  // The second argument names a parent outside the soundstack library. The folder is still made,
  // but at the root, which is why it is listed first in the root's own folders.
  EXPECT_EQ(call("soundstacksCreateFolder", json::array({"Sets", folder.path()}))->result.value()["folders"][0]["name"],
            "Sets");
  // The spaces around the name are cut, and the 3 is no folder path, so the stack lands in the
  // root.
  auto saved = call("soundstackSave", json::array({" Beat ", 3}))->result.value();
  EXPECT_EQ(saved["saved"], Paths::join(SoundstackLibrary::rootDirectory(), "Beat.soundstack"));
  EXPECT_EQ(saved["stacks"][0]["name"], "Beat");
  auto again = call("soundstackSave", json::array({"Beat", tree["rootPath"]}))->result.value();
  // The name is already taken by the save before, so the second stack is numbered and the first
  // remains as it was.
  EXPECT_EQ(again["saved"], Paths::join(SoundstackLibrary::rootDirectory(), "Beat 2.soundstack"));

  // The mix is emptied first, so the two clips found afterwards can only have come from the opened
  // stack.
  ASSERT_FALSE(store().replace(std::vector<MixTrack>{}));
  auto opened = call("soundstackOpen", json::array({saved["saved"]}))->result.value();
  EXPECT_EQ(opened["tracks"].size(), 2u);
  EXPECT_EQ(opened["peaksById"]["B"]["pos"].size(), 0u);  // outside the allowed roots
  EXPECT_EQ(onDisk().size(), 2u);

  TempFolder outside;
  auto encoded = MixTrack::encodeArray({mixClip("X", "/x")});
  ASSERT_TRUE(encoded);
  // The file holds a correctly encoded stack and is refused purely because it lies outside the
  // library. The mix opened before must still be there after the refusal.
  const std::string foreign = outside.write("x.soundstack", *encoded);
  expect(call("soundstackOpen", json::array({foreign})), "Could not open soundstack", "open outside");
  EXPECT_EQ(onDisk().size(), 2u);
  // The root is inside the allowed area in one sense, but removing it would take the whole library
  // along, so it is refused like a foreign path.
  expect(call("soundstackRemove", json::array({SoundstackLibrary::rootDirectory()})), "Could not remove", "root");
  auto afterRemove = call("soundstackRemove", json::array({saved["saved"]}))->result.value();
  EXPECT_EQ(afterRemove["stacks"].size(), 1u);
}

// Every message answering with the tree walks it off the main thread: the message returns before
// its answer, which is the tree as the library lists it after the change.
TEST_F(MixMessages, SoundstackTreesAreAnsweredFromTheBackground) {
  ASSERT_FALSE(store().replace({mixClip("A", folder.file("sounds/a.wav"))}));
  ASSERT_TRUE(call("soundstackSave", json::array({"Old"}))->result);
  const std::string root = SoundstackLibrary::rootDirectory();
  struct Case {
    const char* message;
    json arguments;
    std::vector<std::string> stacks;
    std::optional<std::string> saved;
  };
  // The rows are run in order: Beat is saved beside Old, then Old is removed, and each expected
  // list assumes the rows before it.
  const Case cases[] = {
      {"soundstacksGetTree", json::array(), {"Old"}, std::nullopt},
      {"soundstacksCreateFolder", json::array({"Sets"}), {"Old"}, std::nullopt},
      {"soundstackSave", json::array({"Beat"}), {"Beat", "Old"}, Paths::join(root, "Beat.soundstack")},
      {"soundstackRemove", json::array({Paths::join(root, "Old.soundstack")}), {"Beat"}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto answer = std::make_shared<Answer>();
    // Uses receive directly, since the point is the moment between the return of the message and
    // its answer.
    bridge->receive(message(c.message, c.arguments),
                    PageReply([answer](const std::optional<json>& result, const std::optional<std::string>& error) {
                      ++answer->count;
                      answer->result = result;
                      answer->error = error;
                    }));
    // Still on the main thread and before its queue has run again. A count above zero would mean
    // that the tree was walked inside the message.
    EXPECT_EQ(answer->count, 0) << c.message;
    ASSERT_TRUE(MainQueue::runUntil([&] { return answer->count > 0; }, 30)) << c.message;
    ASSERT_FALSE(answer->error) << c.message << ": " << *answer->error;
    // The expected tree is read after the answer came, with no other change in between, so the two
    // must be equal. Only a save adds the member "saved" to it.
    json expected = SoundstackLibrary::tree();
    if (c.saved) expected["saved"] = *c.saved;
    EXPECT_EQ(answer->result, expected) << c.message;
    EXPECT_EQ(names(answer->result.value()["stacks"]), c.stacks) << c.message;
  }
  EXPECT_EQ(names(SoundstackLibrary::tree()["folders"]), std::vector<std::string>{"Sets"});
}

TEST_F(MixMessages, SoundstackTreesAskedInOneTurnAnswerInThatOrder) {
  ASSERT_FALSE(store().replace({mixClip("A", folder.file("sounds/a.wav"))}));
  // The many stacks make each walk of the tree a longer one, so that walks for messages sent
  // together have a chance to overlap.
  for (int i = 0; i < 200; ++i)
    ASSERT_TRUE(call("soundstackSave", json::array({"Stack " + std::to_string(i)}))->result);
  const std::string root = SoundstackLibrary::rootDirectory();
  const std::pair<const char*, json> asked[] = {
      {"soundstackSave", json::array({"Beat"})},
      {"soundstackRemove", json::array({Paths::join(root, "Stack 0.soundstack")})},
      {"soundstackRemove", json::array({Paths::join(root, "Beat.soundstack")})},
      {"soundstacksGetTree", json::array()},
  };
  // Both vectors are written only by the replies, which run while this test runs the main queue.
  // The references held by the replies are good because the test waits for the last of them before
  // it ends.
  std::vector<size_t> order;
  std::vector<json> trees(std::size(asked));
  for (size_t i = 0; i < std::size(asked); ++i)
    bridge->receive(message(asked[i].first, asked[i].second),
                    PageReply([&, i](const std::optional<json>& result, const std::optional<std::string>&) {
                      order.push_back(i);
                      trees[i] = result.value_or(json());
                    }));
  ASSERT_TRUE(MainQueue::runUntil([&] { return order.size() == std::size(asked); }, 30));
  EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3}));
  // The last answers hold neither removed stack: no walk begun earlier answered after them.
  for (size_t i : {size_t(2), size_t(3)}) {
    auto stacks = names(trees[i]["stacks"]);
    EXPECT_EQ(std::count(stacks.begin(), stacks.end(), "Beat"), 0) << i;
    EXPECT_EQ(std::count(stacks.begin(), stacks.end(), "Stack 0"), 0) << i;
    // There were 200 stacks. Beat was added and removed again and Stack 0 was removed, which
    // leaves 199 in both of the last answers.
    EXPECT_EQ(stacks.size(), 199u) << i;
  }
}

TEST_F(MixMessages, SoundstacksInAMusicFolderThatIsNotUtf8) {
  const std::string dirs = Paths::join(Folders::configHome(), "user-dirs.dirs");
  ASSERT_FALSE(FileIO::createDirectories(Folders::configHome()));
  // The byte E9 alone is not valid UTF-8, so the path of the music folder cannot go into JSON as
  // it is. The setting has to be written before the first soundstack message, because it decides
  // where the stacks are kept.
  ASSERT_FALSE(FileIO::writeAtomically(dirs, "XDG_MUSIC_DIR=\"$HOME/Mus\xE9ik\"\n"));
  ASSERT_FALSE(store().replace({mixClip("A", folder.file("a.wav"))}));
  auto saved = call("soundstackSave", json::array({"Beat"}))->result.value();
  const std::string file = Paths::join(SoundstackLibrary::rootDirectory(), "Beat.soundstack");
  // The page gets the path in the text form that JSON can hold. The open and the remove below send
  // that same text back, and it has to lead to the same file again.
  EXPECT_EQ(saved["saved"], PathText::toJson(file));
  EXPECT_EQ(saved["stacks"][0]["path"], saved["saved"]);
  ASSERT_FALSE(store().replace(std::vector<MixTrack>{}));
  EXPECT_EQ(call("soundstackOpen", json::array({saved["saved"]}))->result.value()["tracks"].size(), 1u);
  EXPECT_TRUE(call("soundstackRemove", json::array({saved["saved"]}))->result);
  EXPECT_FALSE(FileIO::exists(file));
  // The stacks go first: while the setting is still in place, rootDirectory leads to the folder
  // this test used. With the setting removed first it could name a different one.
  FileIO::removeTree(SoundstackLibrary::rootDirectory()).ignore("clean-up of the test soundstack folder");
  FileIO::removeFile(dirs).ignore("clean-up; the file may already be gone");
}

// Each position tick sends the mix preview's position after the audition's, and the preview's
// natural end sends it once more.
TEST_F(MixMessages, PositionEvents) {
  // A stop followed by a seek leaves a known state, stopped at 2.5 s, which is exactly what the
  // tick has to report.
  call("mixStop");
  call("mixSeek", json::array({2.5}));
  // Making the bridge may already have sent events, so the check counts from here and looks only
  // at the two that the tick adds.
  const size_t before = events().size();
  PreviewHandlers::positionTick(*bridge);
  auto after = events(before + 2);
  ASSERT_EQ(after.size(), before + 2);
  EXPECT_EQ(after[before]["name"], "previewPosition");
  EXPECT_EQ(after[before + 1], (json{{"name", "mixPosition"}, {"payload", {{"position", 2.5}, {"playing", false}}}}));

  PreviewHandlers::startPositionTimer(*bridge);
  ASSERT_TRUE(bridge->mixPreview().onFinished);
  // Calls the hook by hand in place of waiting for a real clip to run out. It exists only once
  // startPositionTimer has set it.
  bridge->mixPreview().onFinished();
  call("mixStop");
  bridge.reset();  // no more ticks
  // Ticks come in pairs; the end adds one lone "mixPosition".
  EXPECT_EQ(eventsNamed("mixPosition").size(), eventsNamed("previewPosition").size() + 1);
}

// The library keeps no soundstack rows: a save or a removal empties "//stacks//", a failed one
// leaves it.
TEST_F(MixMessages, SoundstackChangesEmptyTheStacksFolder) {
  auto stale = row("Old.soundstack", "//stacks//");
  // Puts the stale row back before each case, since a case that succeeds takes it away.
  auto plant = [&] { ASSERT_TRUE(database->insert({stale})); };
  ASSERT_FALSE(store().replace({mixClip("A", folder.file("sounds/a.wav"))}));
  struct Case {
    const char* message;
    // A function and not a value, because the last row needs the path that the save before it
    // answered with. It is called only when its turn comes.
    std::function<json()> arguments;
    bool emptied;
  };
  std::string saved;
  const Case cases[] = {
      {"soundstackSave", [] { return json::array({"/"}); }, false},
      {"soundstackSave", [] { return json::array({"Keep"}); }, true},
      {"soundstackRemove", [] { return json::array({"/nowhere"}); }, false},
      {"soundstackRemove", [&] { return json::array({saved}); }, true},
  };
  for (const auto& c : cases) {
    plant();
    auto answer = call(c.message, c.arguments());
    // Only the successful save carries "saved", so the refused messages leave the remembered path
    // alone.
    if (answer->result && answer->result->contains("saved")) saved = (*answer->result)["saved"];
    // One flag covers both checks: a message either succeeds and empties the folder, or fails and
    // leaves the row.
    EXPECT_EQ(answer->error.has_value(), !c.emptied) << c.message;
    EXPECT_EQ(database->row(stale.path).has_value(), !c.emptied) << c.message;
  }
}

// A scan keeps the library's queue busy for seconds: a soundstack message returns while it is held
// and answers once it is free.
TEST_F(MixMessages, SoundstackMessagesNeverWaitForTheLibrarysQueue) {
  ASSERT_FALSE(store().replace({mixClip("A", folder.file("sounds/a.wav"))}));
  auto first = call("soundstackSave", json::array({"First"}))->result.value();
  const std::string root = SoundstackLibrary::rootDirectory();
  // The order matters for the last check: Beat is saved and then removed, and First is only
  // opened, so First alone is left.
  const std::pair<const char*, json> cases[] = {
      {"soundstackSave", json::array({"Beat"})},
      {"soundstackOpen", json::array({first["saved"]})},
      {"soundstackRemove", json::array({Paths::join(root, "Beat.soundstack")})},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    auto answer = std::make_shared<Answer>();
    {
      // The queue is held for just this inner block. The message has to return within it, and
      // leaving the block frees the queue so that the answer can come.
      LibraryQueueHold hold(*database);
      bridge->receive(message(name, body),
                      PageReply([answer](const std::optional<json>& result, const std::optional<std::string>& error) {
                        ++answer->count;
                        answer->result = result;
                        answer->error = error;
                      }));
      // Asked after receive has returned. If the hold had already ended, the message might have
      // returned only because the queue had become free.
      EXPECT_TRUE(hold.stillHeld()) << "the message waited for the library's queue";
    }
    ASSERT_TRUE(MainQueue::runUntil([&] { return answer->count > 0; }, 30));
    EXPECT_EQ(answer->error, std::nullopt);
  }
  EXPECT_EQ(names(SoundstackLibrary::tree()["stacks"]), std::vector<std::string>{"First"});
}

// Gives the processor time used by the calling thread alone. Time spent waiting and work done on
// other threads do not count, so on the main thread it measures just what the message costs there.
double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A change to a long mix costs the main thread what it costs for a short one: the clips are
// encoded and written off it, and long answers are built off it.
TEST_F(MixMessages, ChangesToALongMixStayCheapOnTheMainThread) {
  std::vector<MixTrack> clips;
  for (int i = 0; i < 30000; ++i) clips.push_back(mixClip("C" + std::to_string(i), folder.file("sounds/a.wav")));
  // This first large save is done before background writing is switched on and before any time is
  // taken, so its cost is in none of the measurements.
  ASSERT_FALSE(store().replace(clips));
  // While this object lives, the stores write in the background as they do in the running
  // application, which is the behaviour being measured.
  BackgroundStoreWrites background;
  const std::pair<const char*, json> changes[] = {
      {"mixUpdateTrack", json::array({"C100", json{{"gain", 0.5}}})},
      {"mixUpdateTrack", json::array({"C29999", json{{"trimStart", 0.25}}})},
      {"mixRemoveTrack", json::array({"C7"})},
  };
  for (const auto& [name, body] : changes) {
    SCOPED_TRACE(name);
    auto answer = std::make_shared<Answer>();
    auto began = std::chrono::steady_clock::now();
    const double cpuBefore = threadSeconds();
    // The view prepares an answer's page form on its own queue (tested with the view); here the
    // answer is taken as the handler gives it.
    bridge->receive(message(name, body),
                    PageReply::preparing([answer](std::optional<json> result, std::optional<std::string> error,
                                                  const PageReply::Preparation&) {
                      ++answer->count;
                      answer->result = std::move(result);
                      answer->error = std::move(error);
                    }));
    // Taken as soon as receive returns and before the main queue runs again, so it covers handling
    // the message and not the later delivery of its answer.
    const double cpu = threadSeconds() - cpuBefore;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("%s on 30000 clips: %.1f ms of the main thread's CPU, %.1f ms in all\n", name, cpu * 1000,
                seconds * 1000);
    // Ten times the main thread's goal: far above the copy a change still makes, far below an
    // encoding and sync of every clip.
    EXPECT_LT(cpu, 1.0);
    ASSERT_TRUE(MainQueue::runUntil([&] { return answer->count > 0; }, 60));
    EXPECT_EQ(answer->error, std::nullopt);
  }
  // The writes must have ended before the file is read, or onDisk could still find the mix as it
  // was some changes ago.
  ASSERT_TRUE(BackgroundStoreWrites::settle());
  EXPECT_EQ(MainThreadGuard::violationCount(), 0);
  for (const auto& violation : MainThreadGuard::violations()) ADD_FAILURE() << violation.place;
  auto written = onDisk();
  ASSERT_EQ(written.size(), 29999u);
  // Removing C7 moves the clips behind it up by one, so C100 is now at index 99, and the last of
  // the remaining 29999 is still C29999.
  EXPECT_EQ(written[99].id, "C100");
  EXPECT_EQ(written[99].gain, 0.5);
  EXPECT_EQ(written.back().trimStart, 0.25);
}

// The page sends changes without waiting for their answers. Each answer comes in the order asked
// and shows the mix as that change left it: never an older list after a newer one, and the last
// word is the newest state, in the answers and on the disk.
TEST_F(MixMessages, QuickChangesAreAnsweredInOrderEachWithItsOwnState) {
  ASSERT_FALSE(store().replace({mixClip("A", folder.file("sounds/a.wav")), mixClip("B", folder.file("b.wav")),
                                mixClip("C", folder.file("sounds/a.wav"))}));
  BackgroundStoreWrites background;
  // What each answer must show: the ids and gains of the list it carries, or the one clip.
  struct Step {
    const char* message;
    json arguments;
    // Each check is written for the state right after its own step. The first mixGetState must
    // show A at 0.5, although the later change to 0.25 has already been sent by the time the
    // answers are read.
    std::function<void(const json&)> check;
  };
  // Reduces a list to pairs of id and gain, the only two things the steps change, so a whole list
  // can be compared at once.
  auto listed = [](const json& tracks) {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& track : tracks) out.emplace_back(track["id"], track["gain"]);
    return out;
  };
  using Listed = std::vector<std::pair<std::string, double>>;
  const Step steps[] = {
      {"mixUpdateTrack", json::array({"A", {{"gain", 0.5}}}), [](const json& r) { EXPECT_EQ(r["gain"], 0.5); }},
      {"mixGetState", json::array(),
       [&](const json& r) {
         EXPECT_EQ(listed(r["tracks"]), (Listed{{"A", 0.5}, {"B", 1}, {"C", 1}}));
         // The count includes B, which lies outside the allowed roots and has an entry all the
         // same. After B is removed the later state has two entries and none for it.
         EXPECT_EQ(r["peaksById"].size(), 3u);
       }},
      {"mixRemoveTrack", json::array({"B"}),
       [&](const json& r) {
         EXPECT_EQ(listed(r["tracks"]), (Listed{{"A", 0.5}, {"C", 1}}));
       }},
      {"mixUpdateTrack", json::array({"A", {{"gain", 0.25}}}), [](const json& r) { EXPECT_EQ(r["gain"], 0.25); }},
      {"mixRemoveTrack", json::array({"nobody"}),
       [&](const json& r) {
         EXPECT_EQ(listed(r["tracks"]), (Listed{{"A", 0.25}, {"C", 1}}));
       }},
      {"mixGetState", json::array(),
       [&](const json& r) {
         EXPECT_EQ(listed(r["tracks"]), (Listed{{"A", 0.25}, {"C", 1}}));
         EXPECT_EQ(r["peaksById"].size(), 2u);
         EXPECT_FALSE(r["peaksById"].contains("B"));
       }},
  };
  std::vector<std::pair<size_t, json>> answered;
  for (size_t i = 0; i < std::size(steps); ++i) {
    // None of these waits for an answer, so the six messages are all under way before the main
    // queue runs.
    bridge->receive(
        message(steps[i].message, steps[i].arguments),
        PageReply([&answered, i](const std::optional<json>& result, const std::optional<std::string>& error) {
          EXPECT_FALSE(error) << i << ": " << error.value_or("");
          // Keeps the number of the step with its result, so the order of arrival and the content
          // can be checked apart from each other.
          answered.emplace_back(i, result.value_or(json()));
        }));
  }
  ASSERT_TRUE(MainQueue::runUntil([&] { return answered.size() == std::size(steps); }, 30));
  for (size_t i = 0; i < answered.size(); ++i) {
    SCOPED_TRACE(steps[i].message);
    EXPECT_EQ(answered[i].first, i) << "answered out of order";
    steps[answered[i].first].check(answered[i].second);
  }
  // The answers may come before the file is written. Only after the writes are settled does the
  // file have to show the last change, with A at 0.25 and B gone.
  ASSERT_TRUE(BackgroundStoreWrites::settle());
  auto written = onDisk();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].gain, 0.25);
  EXPECT_EQ(written[1].id, "C");
}

// A play whose clips are still being worked out when a stop comes never starts, and a play the
// page asked for last plays with the mix as it is then.
TEST_F(MixMessages, APlayOvertakenByAStopNeverStarts) {
  auto& preview = bridge->mixPreview();
  ASSERT_FALSE(store().replace({mixClip("A", folder.file("sounds/a.wav"))}));
  struct Case {
    const char* name;
    // The messages are sent back to back, so the second arrives while the clips for a play before
    // it may still be in work.
    std::vector<const char*> messages;
    bool plays;
  };
  const Case cases[] = {
      {"play, stop", {"mixPlay", "mixStop"}, false},
      {"play, clear", {"mixPlay", "mixClear"}, false},
      {"stop, play", {"mixStop", "mixPlay"}, true},
      {"play, play", {"mixPlay", "mixPlay"}, true},
  };
  for (const auto& c : cases) {
    call("mixStop");
    // Needed for each row, because mixClear in an earlier one leaves the mix empty and a play
    // would then have nothing to start.
    ASSERT_FALSE(store().replace({mixClip("A", folder.file("sounds/a.wav"))}));
    int answers = 0;
    for (const char* name : c.messages)
      bridge->receive(message(name), PageReply([&answers](const std::optional<json>&,
                                                          const std::optional<std::string>&) { ++answers; }));
    // Counts answers for both messages: a play that was overtaken must still be answered, even
    // though it does not start.
    ASSERT_TRUE(MainQueue::runUntil([&] { return answers == int(c.messages.size()); }, 30)) << c.name;
    // Gives a play that should have been dropped the time to start, so that the check below could
    // catch it.
    MainQueue::runFor(0.02);
    EXPECT_EQ(preview.isPlaying(), c.plays) << c.name;
  }
  call("mixStop");
}

// An online source whose originals arrive on the main queue as told.
struct MixFakeSource : OnlineSource {
  std::map<std::string, std::pair<std::optional<std::string>, std::optional<std::string>>> outcomes;
  std::string id() const override { return "commons"; }
  std::string displayName() const override { return "Wikimedia Commons"; }
  std::optional<json> cachedRow(const std::string&) const override { return std::nullopt; }
  std::string creditsText(const std::string&) const override { return ""; }
  void importOriginal(const std::string& path, ImportCompletion completion) override {
    // A path with no prepared outcome gives a pair with neither file nor error, the same as an
    // import that ends without saying why.
    auto outcome = outcomes[path];
    // The completion runs in a later turn of the main queue and not inside the call, so the
    // message has to manage with an answer that comes after it returned. The outcome is copied
    // into the closure, because the local one is gone by then.
    MainQueue::async([outcome, completion] { completion(outcome.first, outcome.second); });
  }
  void prefetchPreview(const std::string&) override {}
};

TEST_F(MixMessages, AddTrackOfAnOnlineSound) {
  // Without a registered source an online path is no file of the allowed roots.
  expect(call("mixAddTrack", json::array({"commons://File:Bell.ogg"})), "Path not allowed", "no source");

  auto source = std::make_shared<MixFakeSource>();
  OnlineSources::install({source});
  const std::string originals = OnlineSources::originalsDirectory("commons");
  ASSERT_FALSE(FileIO::createDirectories(originals));
  // The original is placed on disk beforehand at the place where an import would leave it, and
  // 22050 frames at 44100 Hz give the 0.5 s expected as trimEnd.
  const std::string bell = Paths::join(originals, "Bell.wav");
  AudioFixtures::write(bell, AudioFixtures::constant(1, 22050, 0.5f));
  source->outcomes["commons://File:Bell.ogg"] = {bell, std::nullopt};
  source->outcomes["commons://File:Gone.ogg"] = {std::nullopt, "Sound is no longer in the search results"};
  // Neither a file nor an error text. The page must still be told something, which is the general
  // "Import failed".
  source->outcomes["commons://File:Quiet.ogg"] = {std::nullopt, std::nullopt};
  std::vector<json> finished;
  bridge->setOnlineImportFinished(
      [&](const std::string& path, const std::optional<std::string>& file, const std::optional<std::string>& error) {
        finished.push_back({path, file ? json(*file) : json(nullptr), error ? json(*error) : json(nullptr)});
      });
  // Checked before the import, so that the same check at the end shows that adding the sound is
  // what made the file readable.
  ASSERT_FALSE(roots.isAllowed(bell));

  expect(call("mixAddTrack", json::array({"commons://File:Gone.ogg"})), "Sound is no longer in the search results",
         "gone");
  expect(call("mixAddTrack", json::array({"commons://File:Quiet.ogg"})), "Import failed", "no error text");
  EXPECT_TRUE(onDisk().empty());
  auto added = call("mixAddTrack", json::array({"commons://File:Bell.ogg"}));
  ASSERT_FALSE(added->error);
  EXPECT_EQ(added->result.value()["track"]["path"], bell);
  EXPECT_EQ(added->result.value()["track"]["trimEnd"], 0.5);
  EXPECT_TRUE(roots.isAllowed(bell));
  ASSERT_EQ(onDisk().size(), 1u);
  // The listener hears of each of the three imports once, in the order they were asked for, the
  // two failures included. The message sent before the source was installed is not among them.
  ASSERT_EQ(finished.size(), 3u);
  EXPECT_EQ(finished[0], (json{"commons://File:Gone.ogg", nullptr, "Sound is no longer in the search results"}));
  EXPECT_EQ(finished[2], (json{"commons://File:Bell.ogg", bell, nullptr}));
}

TEST_F(MixMessages, RenderedClipErrors) {
  folder.write("sounds/text.wav", "not audio at all");
  struct Case {
    json arguments;
    // What the player has loaded: a local file, an online sound or nothing. The render works on
    // the player's state and not on a path sent by the page, so these are set before each message.
    std::optional<std::string> loaded, remote;
    std::string error;
  };
  const std::string kick = folder.file("sounds/a.wav");
  const Case cases[] = {
      {json::array({1.0, 1.005}), kick, std::nullopt, "Invalid range"},
      {json::array({1.0}), kick, std::nullopt, "Invalid range"},
      {json::array({"0", 1.0}), kick, std::nullopt, "Invalid range"},
      {json::array({0.0, 0.05}), std::nullopt, std::nullopt, "No loaded file"},
      {json::array({0.0, 0.05}), folder.file("b.wav"), std::nullopt, "No loaded file"},  // not allowed
      {json::array({0.0, 0.05}), std::nullopt, "commons://File:Bell.ogg",
       "Sign in to the online source first — the original is downloaded with your account"},
  };
  for (const auto& c : cases) {
    bridge->previewPlayer().sourceURL = c.loaded;
    bridge->previewPlayer().remoteSourcePath = c.remote;
    expect(call("mixAddRenderedClip", c.arguments), c.error, c.error.c_str());
  }
  // A file that cannot be read stops the render with the reader's own reason.
  bridge->previewPlayer().remoteSourcePath.reset();
  // This file is inside an allowed root but is not audio, so it gets past the check of its place
  // and fails when it is read.
  bridge->previewPlayer().sourceURL = folder.file("sounds/text.wav");
  auto failed = call("mixAddRenderedClip", json::array({0.0, 0.05}));
  ASSERT_TRUE(failed->error);
  EXPECT_EQ(failed->error->rfind("Clip render failed: ", 0), 0u) << *failed->error;
  // The prefix alone would tell the user nothing, so some reason has to follow it.
  EXPECT_GT(failed->error->size(), std::string("Clip render failed: ").size());
  EXPECT_TRUE(onDisk().empty());
}

TEST_F(MixMessages, RenderedClipsLandInTheClipsFolder) {
  const std::string kick = folder.file("sounds/Kick.wav");
  // 88200 frames at 44100 Hz last 2 s, so the ranges asked for below lie within the file.
  AudioFixtures::write(kick, AudioFixtures::constant(1, 88200, 0.5f));
  PreviewPlayer& player = bridge->previewPlayer();
  player.sourceURL = kick;
  // A fade long enough to measure: it ends at 0.25 s, and the sample checked below at 0.3 s is
  // past it.
  player.fadeInSeconds = 0.25;
  player.fadeInShape = 0;  // linear
  struct Case {
    json arguments;
    double length;
  };
  const Case cases[] = {
      {json::array({0.5, 1.5}), 1.0},
      {json::array({0.5, 1.0, true}), 1.0},  // forward, then backward
      {json::array({0.5, 1.0, false}), 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.dump());
    auto answer = call("mixAddRenderedClip", c.arguments);
    ASSERT_FALSE(answer->error) << *answer->error;
    const json& track = answer->result.value()["track"];
    const std::string path = track["path"];
    EXPECT_EQ(Paths::parent(path), MixHandlers::clipsFolder());
    const std::string name = track["displayName"];
    EXPECT_EQ(name, Paths::lastComponent(path));
    EXPECT_EQ(name.rfind("Kick clip ", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".wav");
    // The name is "Kick clip ", then digits, then ".wav". The first part has 10 characters and the
    // last 4, so the piece starting at 10 with size - 14 characters is the number, and it may hold
    // nothing but digits.
    EXPECT_EQ(name.substr(10, name.size() - 14).find_first_not_of("0123456789"), std::string::npos) << name;
    EXPECT_NEAR(track["trimEnd"].get<double>(), c.length, 1e-9);
    EXPECT_EQ(track["offsetSeconds"], 0);
    EXPECT_EQ(answer->result.value()["peaks"]["pos"].size(), 12000u);
    // The player's fade-in is rendered in: silent at the start, full level after it.
    auto audio = AudioFixtures::readAll(path);
    // The first sample is silent although the range starts at 0.5 s in a file of constant level,
    // so the fade is applied to the start of the clip and not to the start of the source.
    EXPECT_NEAR(audio[0][0], 0.0f, 0.01f);
    EXPECT_NEAR(audio[0][size_t(0.3 * 44100)], 0.5f, 1e-4f);
  }
  ASSERT_EQ(onDisk().size(), 3u);
  // The clips folder is the application's own: the mix shows their waveforms.
  auto state = call("mixGetState")->result.value();
  EXPECT_EQ(state["peaksById"][onDisk()[0].id]["pos"].size(), 12000u);
  // The number is the time in whole milliseconds with the rest cut off: 1700000000.1239 s gives
  // 1700000000123. Only the last extension is taken from the name, so "Snare.take" keeps its dot.
  EXPECT_EQ(MixClipHandlers::clipName("/x/Snare.take.aif", 1700000000.1239), "Snare.take clip 1700000000123.wav");
}

// A mix that cannot be saved: the page's calls that change it answer as they always do, and the
// user hears that the change was not saved at once, again while it lasts (at most once a minute),
// until a save succeeds.
TEST_F(MixMessages, ChangesThatCannotBeSavedAreToldWhileItLasts) {
  enum class Unsaveable { folderAtLoad, folderLater, immutable };
  const struct {
    Unsaveable kind;
    const char* name;
  } kinds[] = {{Unsaveable::folderAtLoad, "a folder in the file's place at load"},
               {Unsaveable::folderLater, "a folder in the file's place later"},
               {Unsaveable::immutable, "an immutable file"}};
  const std::string file = folder.file("mixtracks.json");
  const std::vector<MixTrack> held = {mixClip("A", folder.file("sounds/a.wav")), mixClip("B", folder.file("b.wav"))};
  // Saved as a soundstack before the mix is made unsaveable. The steps open it to bring back both
  // clips after a removal and a clear.
  auto stack = SoundstackLibrary::save(held, std::nullopt, "Held");
  ASSERT_TRUE(stack);
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    // The kind before left either a file or a folder at this path, so it is removed whichever it
    // is, and each kind starts with nothing there.
    ASSERT_FALSE(FileIO::removeTree(file));
    if (k.kind == Unsaveable::folderAtLoad) {
      ASSERT_FALSE(FileIO::createDirectories(file));
    }
    // The clock the store is given. The test moves it by hand, so the limit of one minute between
    // two texts can be checked without waiting.
    double now = 1.7e9;
    std::vector<std::string> told;
    auto& slot = MixHandlers::state(*bridge).store;
    slot = std::make_unique<MixStore>(
        file, [&](const std::string& text) { told.push_back(text); },
        [&] { return TimeStamp::fromSecondsSince1970(now); });
    if (k.kind == Unsaveable::folderAtLoad) {
      // Well before the steps, so the first of them is told as the first failure of its streak.
      now -= 100;
      // The replace reports its failure but still puts the clips into memory, which the steps
      // below rely on when they change A and remove B.
      EXPECT_TRUE(store().replace(held));
      now += 100;
    } else {
      ASSERT_FALSE(store().replace(held));
    }
    const size_t atLoad = told.size();  // what could not be read, and the mix put in place, are told apart
    if (k.kind == Unsaveable::folderLater) {
      ASSERT_FALSE(FileIO::removeFile(file));
      ASSERT_FALSE(FileIO::createDirectories(file));
    }
    // Takes the flag off again when the loop's turn ends, also when a failed check or the skip
    // leaves the test early. Otherwise the temporary folder could not be removed.
    struct Unlock {
      std::string path;
      ~Unlock() { ExclusiveCopy::dropBlockingFlags(path); }
    } unlock{file};
    if (k.kind == Unsaveable::immutable) {
      // Setting the flag needs rights and a file system that supports it. The call gives the error
      // number, or zero when it worked, and without the flag there is nothing to test here.
      if (int error = ExclusiveCopy::setFlags(file, ExclusiveCopy::immutableFlag))
        GTEST_SKIP() << "the immutable flag cannot be set here: " << std::strerror(error);
    }
    const struct {
      // Seconds after the first step. The user is told at 0, not at 30, again at 61, not at 90
      // because only 29 s have passed since then, and again at 125, which is 64 s after the second
      // text.
      double at;
      const char* message;
      json arguments;
      // Each message is answered as if the save had worked, with the state that the change led to.
      // The failure reaches the user through the store's listener and not through the answer.
      std::function<bool(const json&)> answered;
      size_t told;
    } steps[] = {
        {0, "mixUpdateTrack", json::array({"A", {{"gain", 0.5}}}), [](const json& r) { return r["gain"] == 0.5; }, 1},
        {30, "mixRemoveTrack", json::array({"B"}), [](const json& r) { return r["tracks"].size() == 1; }, 1},
        {61, "soundstackOpen", json::array({*stack}), [](const json& r) { return r["tracks"].size() == 2; }, 2},
        {90, "mixClear", json::array(), [](const json& r) { return r.is_null(); }, 2},
        {125, "soundstackOpen", json::array({*stack}), [](const json& r) { return r["tracks"].size() == 2; }, 3},
    };
    for (const auto& step : steps) {
      now = 1.7e9 + step.at;
      auto answer = call(step.message, step.arguments);
      EXPECT_EQ(answer->count, 1) << step.message;
      EXPECT_FALSE(answer->error) << step.message << ": " << answer->error.value_or("");
      EXPECT_TRUE(answer->result && step.answered(*answer->result)) << step.message << " at " << step.at;
      // The expected numbers are running totals from the first step on, so texts from loading and
      // from putting the mix in place are taken off.
      EXPECT_EQ(told.size() - atLoad, step.told) << step.message << " at " << step.at;
    }
    for (size_t i = atLoad; i < told.size(); ++i)
      EXPECT_NE(told[i].find("Your mix could not be saved"), std::string::npos) << told[i];
    EXPECT_EQ(store().tracks().size(), 2u);
    // A store that found a folder when it loaded does not write any more, so there is no recovery
    // to check for this kind.
    if (k.kind == Unsaveable::folderAtLoad) continue;

    // Writable again: the next change is saved, carrying the ones before it, and nothing is told.
    if (k.kind == Unsaveable::folderLater) {
      ASSERT_FALSE(FileIO::removeTree(file));
    }
    // Frees the immutable file so that the next save can replace it; for the other kind the folder
    // has just been removed.
    ExclusiveCopy::dropBlockingFlags(file);
    now += 1;
    EXPECT_FALSE(call("mixUpdateTrack", json::array({"A", {{"gain", 0.25}}}))->error);
    // Only one clip was patched, yet the file now holds both, so the save wrote the whole mix with
    // the changes that had failed to reach the disk.
    EXPECT_EQ(onDisk().size(), 2u);
    // Still the three texts from the steps. For these kinds nothing was told while loading, so the
    // total is the same as the count, and the successful save added none.
    EXPECT_EQ(told.size(), 3u);
  }
}

}  // namespace
