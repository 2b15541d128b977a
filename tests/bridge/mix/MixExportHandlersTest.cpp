/*
 * Sends the mix's export and save messages through a bridge and checks the answers, the audio
 * files written, the library rows and what reaches the clipboard or a drag. The fixture fills the
 * platform services with lambdas that record what they are handed, so a test sets chosen or
 * buttonHeld, puts clips into the store and then sends a message. The services are set before
 * makeBridge, and the store goes into the bridge's state after it, because that state belongs to
 * the one bridge. The last two tests skip the messages and call registerSaved and stackExportJob
 * directly.
 */
#include "bridge/LibraryFixture.h"

#include "bridge/mix/MixExportHandlers.h"
#include "bridge/mix/MixHandlers.h"
#include "compose/MixStore.h"
#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "state/AudioFileOpener.h"
#include "support/AudioFixtures.h"

#include <sys/stat.h>
#include <tuple>

namespace {

using json = nlohmann::json;

// Builds a clip of 0.1 s, which is the whole length of the 4410-frame source at 44100 Hz. The
// expected frame counts below follow from this: the end of a mix is the latest offset plus 0.1 s.
MixTrack clip(const std::string& id, const std::string& path, double offset = 0) {
  MixTrack t;
  t.id = id;
  t.path = path;
  t.displayName = id;
  t.trimEnd = 0.1;
  t.offsetSeconds = offset;
  return t;
}

// Sets up two allowed places with different standing: libraryFolder is a folder of the library,
// while other is only an allowed root. Saving to the first makes a library row, saving to the
// second does not.
class MixExport : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    other = folder.file("other");
    mkdir(other.c_str(), 0755);
    roots.add(other);
    database->addFolder("lib", libraryFolder);
    // The lambda reads chosen when the panel is asked for, so a test can change the answer between
    // two messages on the same bridge. An empty chosen stands for a cancelled panel. The recorded
    // text also lets tests count how often a panel was opened.
    services.chooseSaveFile = [this](const std::string& title, const std::string& name, const std::string& type) {
      panels.push_back(title + "|" + name + "|" + type);
      return chosen;
    };
    services.copyFilesToClipboard = [this](const std::vector<std::string>& paths) {
      clipboard = paths;
      return true;
    };
    services.primaryButtonHeld = [this] { return buttonHeld; };
    // Records only drags of the export card. Another kind of drag is accepted but left out, so the
    // size of dragged counts exports alone.
    services.beginFileDrag = [this](const std::vector<std::string>& paths, BridgeServices::DragKind kind) {
      if (kind == BridgeServices::DragKind::exportCard) dragged.insert(dragged.end(), paths.begin(), paths.end());
      return true;
    };
    makeBridge();
    // Puts the mix into a file of the test's own temporary folder. The second argument is the
    // listener for texts about failed saves; these tests need none.
    MixHandlers::state(*bridge).store = std::make_unique<MixStore>(folder.file("mixtracks.json"), nullptr);
    source = libraryFolder + "/a.wav";
    AudioFixtures::write(source, AudioFixtures::constant(1, 4410, 0.5f));
  }
  // Looks the store up through the current bridge on each call, so it stays right after a test
  // makes a new bridge.
  MixStore& store() { return *MixHandlers::state(*bridge).store; }
  // A folder on the project list that is no allowed root.
  std::string listedProject() {
    // The folder is deliberately not added to roots. A save that succeeds here can therefore only
    // be let through by the project list, which is replaced with this single entry.
    std::string project = folder.file("project");
    mkdir(project.c_str(), 0755);
    bridge->projectStore().replace({{"project", project, std::nullopt}});
    return project;
  }
  // A refusal must be answered exactly once, with the error text and a result that is present but
  // null. The label names the table row in a failure report.
  void expectError(const std::shared_ptr<Answer>& answer, const std::string& error, const std::string& label) {
    EXPECT_EQ(answer->count, 1) << label;
    EXPECT_EQ(answer->error, error) << label;
    EXPECT_EQ(answer->result, json(nullptr)) << label;
  }
  // Frames and rate of a written file.
  static std::pair<int64_t, double> audioOf(const std::string& path) {
    // The path must name a file that opens as audio, because the reader is used right away. The
    // length is in frames, so 4410 at 44100 Hz means 0.1 s.
    auto reader = AudioFileOpener::open(path);
    return {reader->length(), reader->processingFormat().sampleRate};
  }

  std::string other;
  std::string source;
  std::optional<std::string> chosen;
  std::vector<std::string> panels;
  std::vector<std::string> clipboard;
  std::vector<std::string> dragged;
  bool buttonHeld = true;
};

// Runs through refusals of three messages: an empty mix, missing or wrongly typed arguments,
// destinations outside the allowed places and names that cannot be file names. After them no panel
// may have opened and no file may have appeared.
TEST_F(MixExport, RefusalsRenderAndWriteNothing) {
  struct Case {
    // Chooses whether the store holds no clip or one readable clip. With the readable clip in
    // place, only the arguments can be the reason for the refusal.
    bool emptyMix;
    const char* message;
    json arguments;
    std::string error;
  };
  const Case cases[] = {
      {true, "mixExportAndDrag", json::array(), "No tracks"},
      {true, "mixExportAndDrag", json::array({true}), "No tracks"},
      {true, "mixSaveToLibrary", json::array(), "No tracks"},
      {true, "soundstackSaveRendered", json::array({"a", other}), "Nothing to save"},
      {false, "soundstackSaveRendered", json::array({"a"}), "Nothing to save"},
      {false, "soundstackSaveRendered", json::array({5, other}), "Nothing to save"},
      {false, "soundstackSaveRendered", json::array({"a", 5}), "Nothing to save"},
      {false, "soundstackSaveRendered", json::array({"a", folder.path()}), "Unknown destination"},
      {false, "soundstackSaveRendered", json::array({"a", other + "/../.."}), "Unknown destination"},
      {false, "soundstackSaveRendered", json::array({"a/b", other}), "Bad name"},
      {false, "soundstackSaveRendered", json::array({" .. ", other}), "Bad name"},
      {false, "soundstackSaveRendered", json::array({".", other}), "Bad name"},
      {false, "soundstackSaveRendered", json::array({std::string("a\0\0b", 4), other}), "Bad name"},
  };
  // A usable path is set so that a save panel opened by mistake would lead to a real file in the
  // library folder, which the count at the end would show.
  chosen = libraryFolder + "/never.wav";
  for (const auto& c : cases) {
    // The store's replace gives back an error when it fails, so a false value means the mix was
    // put in place and saved.
    ASSERT_FALSE(store().replace(c.emptyMix ? std::vector<MixTrack>{} : std::vector<MixTrack>{clip("A", source)}));
    expectError(call(c.message, c.arguments), c.error, std::string(c.message) + c.arguments.dump());
  }
  EXPECT_TRUE(panels.empty());
  EXPECT_EQ(FileIO::list(other)->size(), 0u);
  // The one file is the source a.wav written by SetUp. A second entry would be a render left
  // behind by a refused message.
  EXPECT_EQ(FileIO::list(libraryFolder)->size(), 1u);
}

// Checks where a finished export goes. The first argument asks for the clipboard when it is true
// or 1; false, a text or no argument means a drag, which starts only if the button is still down.
TEST_F(MixExport, ExportHandsTheNamedMixOut) {
  ASSERT_FALSE(store().replace({clip("A", source), clip("B", source, 0.2)}));
  // The third outcome is a valid one: with the button released and no clipboard asked for, the
  // export still answers with the file's name and no error, but hands the file to nobody.
  enum class Handed { toClipboard, drag, nothing };
  struct Case {
    json arguments;
    bool held;
    Handed handed;
  };
  // A drag needs the button still held when the render ends; the clipboard needs nothing.
  const Case cases[] = {
      {json::array({true}), false, Handed::toClipboard},
      {json::array({1}), true, Handed::toClipboard},
      {json::array(), true, Handed::drag},
      {json::array({false}), true, Handed::drag},
      {json::array({"yes"}), true, Handed::drag},
      {json::array(), false, Handed::nothing},
  };
  for (const auto& c : cases) {
    // Both records are emptied for each row, since dragged is appended to and would otherwise
    // count the files of earlier rows.
    clipboard.clear();
    dragged.clear();
    buttonHeld = c.held;
    auto answer = call("mixExportAndDrag", c.arguments);
    ASSERT_EQ(answer->count, 1);
    ASSERT_FALSE(answer->error) << *answer->error;
    EXPECT_EQ(answer->result, json("Soundstack — mix.wav")) << c.arguments;
    EXPECT_EQ(clipboard.size(), c.handed == Handed::toClipboard ? 1u : 0u) << c.arguments;
    EXPECT_EQ(dragged.size(), c.handed == Handed::drag ? 1u : 0u) << c.arguments;
    // Looks at whichever record was filled. When nothing was handed out both are empty and the
    // loop has no turns.
    for (const auto& file : clipboard.empty() ? dragged : clipboard) {
      EXPECT_EQ(Paths::lastComponent(file), "Soundstack — mix.wav");
      // Clip B starts at 0.2 s, which is 8820 frames, and lasts 4410 more, so the mix is 13230
      // frames long. Clip A ends earlier and adds nothing to the length.
      EXPECT_EQ(audioOf(file), std::make_pair(int64_t(13230), 44100.0));
    }
  }

  // The mix's own rendered clips lie outside the user's roots and still take part.
  std::string rendered = Paths::join(MixHandlers::clipsFolder(), "a clip 100.wav");
  ASSERT_FALSE(FileIO::createDirectories(MixHandlers::clipsFolder()));
  AudioFixtures::write(rendered, AudioFixtures::constant(1, 4410, 0.5f));
  ASSERT_FALSE(store().replace({clip("R", rendered)}));
  clipboard.clear();
  auto answer = call("mixExportAndDrag", json::array({true}));
  ASSERT_FALSE(answer->error) << *answer->error;
  ASSERT_EQ(clipboard.size(), 1u);
  EXPECT_EQ(audioOf(clipboard[0]).first, 4410);

  // A clipboard that takes nothing is a failure, not a handed-out file.
  services.copyFilesToClipboard = [](const std::vector<std::string>&) { return false; };
  // The changed service is followed by a new bridge, which needs its store set again. The new
  // store opens the same file and so finds the clip R saved above; without it the message would
  // fail with "No tracks" before it reached the clipboard.
  makeBridge();
  MixHandlers::state(*bridge).store = std::make_unique<MixStore>(folder.file("mixtracks.json"), nullptr);
  expectError(call("mixExportAndDrag", json::array({true})),
              "Mix export failed: the file could not be put on the clipboard", "clipboard refused");
}

TEST_F(MixExport, ExportAnswersWhenThePageIsGone) {
  ASSERT_FALSE(store().replace({clip("A", source)}));
  // Takes the view away before the message is sent. The export must still answer, with an error,
  // and must leave the clipboard alone even though the mix itself could be rendered.
  webView.reset();
  expectError(call("mixExportAndDrag", json::array({true})), "Mix export failed: the window was closed", "no view");
  EXPECT_TRUE(clipboard.empty());
}

// The failure's own text follows each message's prefix; a clip outside the allowed roots is
// never read, so it fails like a missing file, and the file the panel chose stays as it was.
TEST_F(MixExport, RenderFailuresCarryTheirMessage) {
  // Lies directly in the temporary folder, beside lib and other but inside neither. It is valid
  // audio, so "No readable tracks" can only come from its place and not from its content.
  const std::string outside = folder.file("outside.wav");
  AudioFixtures::write(outside, AudioFixtures::constant(1, 4410, 0.5f));
  // The save panel will name a file that already exists. Its text is compared after the failures,
  // which shows that a render that fails does not touch the destination.
  const std::string existing = folder.write("lib/Keep.wav", "earlier file");
  chosen = existing;
  struct Case {
    std::vector<MixTrack> tracks;
    const char* message;
    json arguments;
    std::string error;
  };
  const Case cases[] = {
      {{clip("A", outside)}, "mixExportAndDrag", json::array(), "Mix export failed: No readable tracks"},
      {{clip("A", libraryFolder + "/gone.wav")},
       "mixSaveToLibrary",
       json::array(),
       "Save Stack failed: No readable tracks"},
      {{clip("A", outside)},
       "soundstackSaveRendered",
       json::array({"x", other}),
       "Stack render failed: No readable tracks"},
      {{clip("A", source, 7 * 3600)}, "mixExportAndDrag", json::array(), "Mix export failed: Mix too long"},
  };
  // The last row uses a readable source at an offset of 7 * 3600 = 25200 s, so its failure comes
  // from the length of the mix and not from its clips.
  for (const auto& c : cases) {
    ASSERT_FALSE(store().replace(c.tracks));
    expectError(call(c.message, c.arguments), c.error, c.message);
  }
  EXPECT_EQ(*FileIO::read(existing), "earlier file");
  EXPECT_EQ(FileIO::list(other)->size(), 0u);
  EXPECT_TRUE(dragged.empty());
}

// The rows run in order on one mix and build on each other's files. "/Mix" gains the extension and
// becomes Mix.wav; asked for again it finds that name taken and becomes Mix 2.wav. A name chosen
// with its extension, as Old.wav, is written over the file already there.
TEST_F(MixExport, SaveToLibraryPlacesAndRegisters) {
  ASSERT_FALSE(store().replace({clip("A", source)}));
  folder.write("lib/Old.wav", "earlier file");
  const std::string project = listedProject();
  struct Case {
    std::optional<std::string> chosen;
    std::optional<std::string> saved;  // none: cancelled
    std::string kind;
    bool registered;
  };
  const Case cases[] = {
      {libraryFolder + "/Stack.wav", libraryFolder + "/Stack.wav", "sounds", true},
      {libraryFolder + "/Old.wav", libraryFolder + "/Old.wav", "sounds", true},
      {libraryFolder + "/Mix", libraryFolder + "/Mix.wav", "sounds", true},
      {libraryFolder + "/Mix", libraryFolder + "/Mix 2.wav", "sounds", true},
      {other + "/Stack.wav", other + "/Stack.wav", "none", false},
      {project + "/Stack.wav", project + "/Stack.wav", "project", true},
      {std::nullopt, std::nullopt, "", false},
  };
  for (const auto& c : cases) {
    chosen = c.chosen;
    auto answer = call("mixSaveToLibrary");
    ASSERT_EQ(answer->count, 1);
    ASSERT_FALSE(answer->error) << *answer->error;
    // Cancelling the panel is no error: the answer is null, and there is no saved file to check.
    if (!c.saved) {
      EXPECT_EQ(answer->result, json(nullptr));
      continue;
    }
    const std::string folderPath = Paths::parent(*c.saved);
    EXPECT_EQ(answer->result,
              (json{{"saved", *c.saved}, {"registered", c.registered}, {"kind", c.kind}, {"folderPath", folderPath}}));
    EXPECT_EQ(audioOf(*c.saved), std::make_pair(int64_t(4410), 44100.0));
    auto row = database->row(*c.saved);
    // A library row exists only for the kind "sounds". A file in a listed project counts as
    // registered in the answer and yet has no row.
    EXPECT_EQ(row.has_value(), c.kind == "sounds") << *c.saved;
    if (row) {
      EXPECT_EQ(row->format, "STACK");
      EXPECT_EQ(row->folderName, "lib");
      // The mixdown has two channels although the source has one, so the row describes the written
      // file and not the clip that went in.
      EXPECT_EQ(row->channels, 2);
      EXPECT_EQ(row->sampleRate, 44100);
      EXPECT_NEAR(row->duration, 0.1, 1e-9);
      EXPECT_EQ(row->sizeBytes, *FileIO::size(*c.saved));
      EXPECT_TRUE(row->metadataLoaded);
    }
  }
  // One panel for each of the seven rows, the cancelled one included. The first entry pins the
  // title, the proposed name and the file type passed to the panel.
  EXPECT_EQ(panels.size(), 7u);
  EXPECT_EQ(panels[0], "Save Stack|Stack|audio/x-wav");
}

// This message takes its name and folder from the arguments and no panel confirms them, so a taken
// name gets a number. Blank names become Stack, and white space around a name is cut: "  " gives
// Stack.wav, then "\nStack\t" gives Stack 2.wav. The extension is added even to kick.wav.
TEST_F(MixExport, SaveRenderedNeverReplaces) {
  ASSERT_FALSE(store().replace({clip("A", source)}));
  // A listed project takes the render even where no allowed root reaches.
  const std::string project = listedProject();
  struct Case {
    json arguments;
    std::string saved;
    std::string kind;
  };
  const Case cases[] = {
      {json::array({"  ", other}), other + "/Stack.wav", "none"},
      {json::array({"\nStack\t", other}), other + "/Stack 2.wav", "none"},
      {json::array({"kick.wav", other}), other + "/kick.wav.wav", "none"},
      {json::array({"Beat", libraryFolder}), libraryFolder + "/Beat.wav", "sounds"},
      {json::array({"Beat", project}), project + "/Beat.wav", "project"},
  };
  for (const auto& c : cases) {
    auto answer = call("soundstackSaveRendered", c.arguments);
    ASSERT_EQ(answer->count, 1);
    ASSERT_FALSE(answer->error) << *answer->error;
    EXPECT_EQ(answer->result, (json{{"saved", c.saved}, {"kind", c.kind}, {"folderPath", Paths::parent(c.saved)}}));
    EXPECT_EQ(audioOf(c.saved).first, 4410);
  }
  // Of the places saved to, the library folder gives a row marked STACK, while the folder that is
  // merely an allowed root gives none.
  EXPECT_EQ(database->row(libraryFolder + "/Beat.wav")->format, "STACK");
  EXPECT_FALSE(database->row(other + "/Stack.wav"));
}

// Calls registerSaved on files that already exist. The location decides the placement: a library
// folder gives a row, a listed project counts as registered without a row, and other places give
// neither. The content only decides how much the row can say.
TEST_F(MixExport, RegistrationEntersEveryLibraryFileAsAStack) {
  AudioFixtures::write(other + "/p.wav", AudioFixtures::constant(2, 100, 0.1f), 48000);
  struct Case {
    std::string file;
    std::vector<std::string> projects;
    MixExportHandlers::Placement placement;
    int channels;  // of the library row; -1: no row
  };
  const Case cases[] = {
      {folder.write("lib/text.wav", "not audio"), {}, {"sounds", true, libraryFolder}, 0},
      {folder.write("lib/empty.wav", ""), {}, {"sounds", true, libraryFolder}, 0},
      {source, {}, {"sounds", true, libraryFolder}, 1},
      {other + "/p.wav", {other}, {"project", true, other}, -1},
      {other + "/p.wav", {}, {"none", false, other}, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MixExportHandlers::registerSaved(*database, c.file, c.projects), c.placement) << c.file;
    auto row = database->row(c.file);
    // The value -1 stands for no row, whereas 0 stands for a row whose audio could not be read, so
    // the test is for zero or more.
    ASSERT_EQ(row.has_value(), c.channels >= 0) << c.file;
    if (!row) continue;
    EXPECT_EQ(row->format, "STACK") << c.file;
    EXPECT_EQ(row->channels, c.channels) << c.file;
    EXPECT_EQ(row->sizeBytes, *FileIO::size(c.file)) << c.file;
    // Text and an empty file still get rows with their size on disk, but the duration, sample rate
    // and bit depth remain zero.
    if (c.channels == 0) {
      EXPECT_EQ(std::make_tuple(row->duration, row->sampleRate, row->bitDepth), std::make_tuple(0.0, 0.0, 0)) << c.file;
    }
  }
}

// With an empty mix there is no job at all. Otherwise the job keeps the clips the mix had when it
// was made, so a change before it runs does not alter the render: both clips are rendered although
// B has left the store by then.
TEST_F(MixExport, StackExportJobRendersWhatItCaptured) {
  EXPECT_FALSE(MixExportHandlers::stackExportJob(*bridge));
  ASSERT_FALSE(store().replace({clip("A", source), clip("B", source, 0.5)}));
  auto job = MixExportHandlers::stackExportJob(*bridge);
  ASSERT_TRUE(job);
  ASSERT_FALSE(store().replace({clip("A", source)}));
  const std::string file = job();
  EXPECT_EQ(Paths::lastComponent(file), "Soundstack — mix.wav");
  EXPECT_EQ(audioOf(file).first, 26460);  // 0.5 s offset + 0.1 s clip
}

}  // namespace
