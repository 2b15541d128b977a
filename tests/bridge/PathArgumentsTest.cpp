// Every message that takes a path reads it as the page was given it: a path that is not UTF-8
// travels in its escape form and must reach the handler as its own bytes. Each case runs in two
// fresh worlds alike but for one name, once not UTF-8 ("Odd\xFF\xFE") and once plain ("Oddyz");
// what the page hears and what the desktop is asked must be the same in both, name for name.
#include "bridge/BridgeFixture.h"
#include "bridge/FileURL.h"
#include "compose/SoundstackLibrary.h"
#include "library/LibraryDatabase.h"
#include "platform/files/DesktopTrash.h"
#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/formats/PathText.h"
#include "support/AudioFixtures.h"

#include <cstdio>
#include <functional>

namespace {

using json = nlohmann::json;

// Both names are five bytes long and begin with "Odd", so lengths, and the order among a world's
// own files, come out alike in the two worlds.
const std::string notUtf8WorldName = "Odd\xFF\xFE";
const std::string utf8WorldName = "Oddyz";

// A bridge over a library folder "<root>/<name>" holding "<name>.wav" and "<name> 2.wav" (both
// listed) and a sub-folder "sub", a project "Take" in "<root>/<name> projects" holding a copy of
// the sound, and a soundstack folder "<name>". The desktop's services record what they are asked.
class PathWorld {
 public:
  explicit PathWorld(const std::string& worldName) : name(worldName) {
    // The settings are replaced as a whole, so the current ones are read first and one field is
    // changed. The projects root must be in place before createProject is called below.
    auto current = settings.settings();
    current.projectsRootPath = projects;
    EXPECT_FALSE(settings.update(current));
    EXPECT_FALSE(FileIO::createDirectories(projects));
    EXPECT_FALSE(FileIO::createDirectories(folder.file("trash")));
    // Making "sub" also makes its parent, the library folder that the sounds are written into
    // next.
    EXPECT_FALSE(FileIO::createDirectories(Paths::join(dir, "sub")));
    EXPECT_FALSE(FileIO::createDirectories(stacks));
    for (const auto& path : {sound, second}) writeSound(path);
    EXPECT_TRUE(database->addFolder("sounds", dir));
    std::vector<LibraryDatabase::Row> rows;
    for (const auto& path : {sound, second}) {
      // The rows are filled in by hand and marked as loaded, so no scan is needed first. The
      // duration of 0.25 is the 11025 samples of the test signal divided by the rate of 44100.
      LibraryDatabase::Row row;
      row.path = path;
      row.name = Paths::lastComponent(path);
      row.folderName = "sounds";
      row.format = "WAV";
      row.sizeBytes = int64_t(FileIO::size(path).value_or(0));
      row.duration = 0.25;
      row.sampleRate = 44100;
      // The same time is set on the file itself, so row and file agree.
      row.modifiedAt = fixedTime;
      row.metadataLoaded = true;
      rows.push_back(row);
    }
    EXPECT_TRUE(database->insert(rows));
    roots.add(dir);

    serviceSet.engineOptions.useDevices = false;
    serviceSet.use(*database);
    serviceSet.calls.projectsFile = folder.file("projects.json");
    // Acts as the desktop's trash by moving the file into a folder of this world under its own
    // name. The folder was made above, as rename does not create one; rename gives 0 on success,
    // and anything else is reported as an error.
    serviceSet.calls.moveToTrash = [trash = folder.file("trash")](const std::string& path) {
      DesktopTrash::Result result;
      result.trashedPath = Paths::join(trash, Paths::lastComponent(path));
      if (std::rename(path.c_str(), result.trashedPath->c_str()) != 0) result.error = "no move";
      return result;
    };
    // Makes one recorder for each service. The returned function copies the service's name and the
    // world's address, so it does not depend on this local. Paths are noted in their page form
    // because dumping a JSON string that is not UTF-8 would throw.
    auto record = [this](const char* service) {
      return [this, service](const std::string& path) { heard.push_back({{service, PathText::toJson(path)}}); };
    };
    services.revealFile = record("revealFile");
    services.shareFile = record("shareFile");
    services.quickLook = record("quickLook");
    services.openURL = [this](const std::string& url) {
      // Noted as a path, since percent escapes would spell the two worlds' names differently. An
      // address that gives no path is noted as it is.
      heard.push_back({{"openURL", PathText::toJson(FileURL::path(url).value_or(url))}});
    };
    services.beginFileDrag = [this](const std::vector<std::string>& paths, BridgeServices::DragKind) {
      // Only the first path is noted, so the list must not be empty; the cases here pass one file.
      heard.push_back({{"drag", PathText::toJson(paths.front())}});
      return true;
    };
    services.copyFilesToClipboard = [this](const std::vector<std::string>& paths) {
      heard.push_back({{"clipboard", PathText::toJson(paths.front())}});
      return true;
    };
    // Stands for files copied elsewhere on the desktop: the first sound is what pasteIntoFolder
    // gets to paste.
    services.pasteboardFilePaths = [this](std::function<void(std::vector<std::string>)> answer) { answer({sound}); };
    // Made last, once the services and the library it is given have been filled in.
    bridge = NativeBridge::create(serviceSet, roots, settings, services, pageFile, folder.file("compositions.json"));
    bridge->setWebView(webView);
    // A project's own name is typed text; its path carries the name through the projects folder.
    const json created = call("createProject", json::array({"Take"}));
    project = answered(created, "project");
    EXPECT_TRUE(project.is_object()) << created;
    // The project's folder exists only after createProject has answered, so its sound is written
    // here and not with the others.
    writeSound(Paths::join(projects, "Take/" + name + ".wav"));
  }

  ~PathWorld() {
    // The bridge goes first so that no new work starts, then background work and the replies it
    // queued get time to finish. The folders are emptied after that, as work still running could
    // otherwise write into them again.
    bridge.reset();
    MainQueue::runUntil([] { return GlobalQueue::waitUntilIdle(0.01); }, 30);
    MainQueue::runFor(0.02);
    // The soundstacks and the mix live in the user's folders, which every world of a test shares.
    FileIO::removeTree(SoundstackLibrary::rootDirectory()).ignore("the next world makes its own");
    FileIO::emptyFolder(Folders::supportFolder()).ignore("the next world makes its own");
  }

  static std::string page(const std::string& path) { return PathText::toJson(path); }

  // The key of an answer's value, or null.
  static json answered(const json& answer, const char* key) {
    // An answer with an error has no "value", so the lookup falls back to null; a value that is
    // not an object gives null as well. Callers can pass the outcome on without checking which
    // kind of answer came.
    const json value = answer.value("value", json());
    return value.is_object() ? value.value(key, json()) : json();
  }

  // The answer to one message: {"value": ...} or {"error": ...}, noted for the comparison.
  json call(const std::string& message, const json& body) {
    auto answer = std::make_shared<Answer>();
    // Sent as the main frame showing the page itself, since the bridge refuses messages from other
    // senders.
    bridge->receive(PageMessage{message, body, true, "file://" + pageFile, nullptr},
                    PageReply([answer](const std::optional<json>& result, const std::optional<std::string>& error) {
                      ++answer->count;
                      answer->result = result;
                      answer->error = error;
                    }));
    MainQueue::runUntil([&] { return answer->count > 0; }, 30);
    json heardNow = answer->error ? json{{"error", *answer->error}} : json{{"value", answer->result.value_or(json())}};
    // Added after the wait, so a service that was asked meanwhile stands in the list before the
    // answer to its message.
    heard.push_back({{message, heardNow}});
    return heardNow;
  }

  // What the page and the desktop heard, with this world's root and name spelled alike in every
  // world, and the values no two runs share (clip ids, save times) left out.
  std::string heardAsWritten() const {
    std::string text = withoutRunValues(heard).dump();
    // The name as it looks inside dumped JSON, with its escapes but without the quotes: "Oddyz"
    // dumps to 7 characters, and the 5 from position 1 are kept.
    const std::string spelled = json(page(name)).dump();
    // The temporary root differs from world to world, so it is replaced as well as the name.
    // Dumping leaves slashes as they are, which lets the plain path be found in the text.
    for (const auto& [from, to] : {std::pair{folder.path(), std::string("<root>")},
                                   std::pair{spelled.substr(1, spelled.size() - 2), std::string("<name>")}}) {
      // The search goes on behind the inserted text, so a replacement is not searched again and
      // the loop comes to an end.
      for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    }
    return text;
  }

  // Works down through lists and objects, so the keys left out are dropped at every depth; other
  // values are returned as they are.
  static json withoutRunValues(const json& value) {
    if (value.is_array()) {
      json out = json::array();
      for (const auto& element : value) out.push_back(withoutRunValues(element));
      return out;
    }
    if (!value.is_object()) return value;
    json out = json::object();
    for (const auto& [key, element] : value.items()) {
      if (key == "id" || key == "savedAt" || key == "updatedAt") continue;
      // Keyed by clip id: the values alone, in order.
      if (key == "peaksById") {
        // Here the ids are the keys themselves, which the check above cannot catch: {"c1": [1, 2]}
        // becomes [[1, 2]].
        out[key] = json::array();
        for (const auto& peaks : element) out[key].push_back(withoutRunValues(peaks));
      } else {
        out[key] = withoutRunValues(element);
      }
    }
    return out;
  }

  // One modification time for every sound, so answers that carry it agree between the worlds.
  static constexpr double fixedTime = 1700000000;

  static void writeSound(const std::string& path) {
    AudioFixtures::write(path, AudioFixtures::testSignal(1, 11025));
    // Comes after the write, which would otherwise set the current time.
    EXPECT_FALSE(FileIO::setModificationTime(path, fixedTime));
  }

  // Members are initialised in the order they are declared, and the paths below are built from the
  // folder and the name, so these two must stay on top. The folder is also destroyed last, after
  // the members that keep files in it.
  TempFolder folder;
  std::string name;
  std::string pageFile = folder.write("index_inlined.html", "<html></html>");
  std::string dir = folder.file(name);
  std::string sound = Paths::join(dir, name + ".wav");
  std::string second = Paths::join(dir, name + " 2.wav");
  // Lies outside the temporary folder, which is why the destructor has to remove it separately.
  std::string stacks = Paths::join(SoundstackLibrary::rootDirectory(), name);
  std::string projects = folder.file(name + " projects");
  json project;
  json heard = json::array();

  SettingsStore settings{folder.file("settings.json")};
  std::unique_ptr<LibraryDatabase> database = LibraryDatabase::atFile(folder.file("library.sqlite"));
  TestServiceSet serviceSet;
  AllowedRoots roots;
  BridgeServices services;
  std::shared_ptr<RecordingWebView> webView = std::make_shared<RecordingWebView>();
  std::shared_ptr<NativeBridge> bridge;
};

// The message text is just the label shown when a case fails and may list several messages; what
// is sent is decided by the function.
struct PathCase {
  const char* message;
  // Sends the message (after what it needs first) in the world given.
  std::function<void(PathWorld&)> send;
};

// The list form serves twice: as the whole body of a message with one path, and, wrapped in
// another list, as an argument that is itself a list of paths.
json pathArgument(const std::string& path) { return json::array({PathWorld::page(path)}); }

const PathCase pathCases[] = {
    {"setComposition, getComposition",
     [](PathWorld& w) {
       // The change is read back through the same path, so the pair shows that storing and looking
       // up agree on its bytes.
       w.call("setComposition", json::array({w.page(w.sound), {{"pitchCents", 321}}}));
       w.call("getComposition", pathArgument(w.sound));
     }},
    {"fxUseTrackChain",
     [](PathWorld& w) {
       w.call("fxUseTrackChain", pathArgument(w.sound));
       w.call("getComposition", pathArgument(w.sound));
     }},
    {"fxUseGlobalChain",
     [](PathWorld& w) {
       w.call("fxUseTrackChain", pathArgument(w.sound));
       w.call("fxUseGlobalChain", pathArgument(w.sound));
       w.call("getComposition", pathArgument(w.sound));
     }},
    {"revealProject", [](PathWorld& w) { w.call("revealProject", json::array({w.project["path"]})); }},
    {"copyToProject",
     [](PathWorld& w) {
       // The project's path came out of an answer and is already in page form, so it goes back as
       // it is; converting it again could escape it twice.
       w.call("copyToProject", json::array({w.project["path"], w.page(w.sound)}));
     }},
    {"createProject",
     [](PathWorld& w) {
       w.call("createProject", json::array({"Inner", w.project["path"]}));
     }},
    {"removeProject", [](PathWorld& w) { w.call("removeProject", json::array({w.project["path"]})); }},
    {"scanFolder", [](PathWorld& w) { w.call("scanFolder", json::array({w.project["path"]})); }},
    {"renameProject",
     [](PathWorld& w) {
       w.call("renameProject", json::array({w.project["path"], "Renamed"}));
     }},
    {"soundstacksCreateFolder",
     [](PathWorld& w) {
       w.call("soundstacksCreateFolder", json::array({"Inner", w.page(w.stacks)}));
     }},
    {"mixAddTrack, soundstackSave, soundstackOpen, soundstackRemove",
     [](PathWorld& w) {
       w.call("mixAddTrack", pathArgument(w.sound));
       w.call("soundstackSave", json::array({"Stack", w.page(w.stacks)}));
       // Built from the name and folder given to soundstackSave, so opening and removing work only
       // if the file was saved at exactly this path.
       const std::string stack = w.page(Paths::join(w.stacks, "Stack.soundstack"));
       w.call("soundstackOpen", json::array({stack}));
       w.call("soundstackRemove", json::array({stack}));
     }},
    {"mixReplaceTracks",
     [](PathWorld& w) {
       // The outer list holds the arguments and the inner one the tracks. A trimEnd of 0.25 is the
       // full length of the sound.
       w.call("mixReplaceTracks", json::array({json::array({{{"path", w.page(w.sound)}, {"trimEnd", 0.25}}})}));
       w.call("mixGetState", json::array());
     }},
    {"soundstackSaveRendered",
     [](PathWorld& w) {
       // Gives the mix a track, so there is something to render into the sub-folder.
       w.call("mixAddTrack", pathArgument(w.sound));
       w.call("soundstackSaveRendered", json::array({"Mixed", w.page(Paths::join(w.dir, "sub"))}));
     }},
    {"libraryEnsureMetadata",
     [](PathWorld& w) { w.call("libraryEnsureMetadata", json::array({pathArgument(w.sound)})); }},
    {"libraryNeighbour",
     [](PathWorld& w) {
       w.call("libraryNeighbour", json::array({w.page(w.sound), 1, {}}));
     }},
    {"libraryRandom",
     [](PathWorld& w) {
       w.call("libraryRandom", json::array({{}, w.page(w.sound)}));
     }},
    {"libraryIndexOf",
     [](PathWorld& w) {
       w.call("libraryIndexOf", json::array({w.page(w.second), {}}));
     }},
    {"libraryQuery with a path prefix",
     [](PathWorld& w) {
       // The slash at the end keeps the prefix to this folder: without it, "<root>/Oddyz" would
       // also match "<root>/Oddyz projects".
       w.call("libraryQuery", json::array({{{"pathPrefix", w.page(w.dir + "/")}}}));
     }},
    {"libraryFolderTree", [](PathWorld& w) { w.call("libraryFolderTree", pathArgument(w.dir)); }},
    {"setFavorite",
     [](PathWorld& w) {
       w.call("setFavorite", json::array({w.page(w.sound), true}));
     }},
    {"removeFolder",
     [](PathWorld& w) {
       w.call("removeFolder", pathArgument(w.dir));
       // Asks for the folders that are left, so the comparison shows whether the removal found its
       // folder.
       w.call("libraryFolders", json::array());
     }},
    {"rescanLibraryFolder", [](PathWorld& w) { w.call("rescanLibraryFolder", pathArgument(w.dir)); }},
    {"beginFileDrag", [](PathWorld& w) { w.call("beginFileDrag", json::array({pathArgument(w.sound)})); }},
    {"copyFilesToPasteboard",
     [](PathWorld& w) { w.call("copyFilesToPasteboard", json::array({pathArgument(w.sound)})); }},
    {"setFileDescription",
     [](PathWorld& w) {
       w.call("setFileDescription", json::array({w.page(w.sound), "described"}));
     }},
    {"renameFile",
     [](PathWorld& w) {
       w.call("renameFile", json::array({w.page(w.sound), "Renamed"}));
     }},
    {"moveToTrash, restoreFromTrash",
     [](PathWorld& w) {
       // The answer's "trashed" value is handed back unchanged, as a page would do, so the path
       // makes the trip out and in again.
       json trashed = PathWorld::answered(w.call("moveToTrash", pathArgument(w.sound)), "trashed");
       w.call("restoreFromTrash", json::array({trashed}));
     }},
    {"pasteIntoFolder", [](PathWorld& w) { w.call("pasteIntoFolder", pathArgument(Paths::join(w.dir, "sub"))); }},
    {"importFilesToFolder",
     [](PathWorld& w) {
       // The target folder comes first and the list of files second.
       w.call("importFilesToFolder", json::array({w.page(Paths::join(w.dir, "sub")), pathArgument(w.sound)}));
     }},
    {"revealInFinder", [](PathWorld& w) { w.call("revealInFinder", pathArgument(w.sound)); }},
    {"shareFile", [](PathWorld& w) { w.call("shareFile", pathArgument(w.sound)); }},
    {"quickLookFile", [](PathWorld& w) { w.call("quickLookFile", pathArgument(w.sound)); }},
    {"previewFile", [](PathWorld& w) { w.call("previewFile", pathArgument(w.sound)); }},
    {"fileLevels", [](PathWorld& w) { w.call("fileLevels", pathArgument(w.sound)); }},
    {"getTransientMap", [](PathWorld& w) { w.call("getTransientMap", pathArgument(w.sound)); }},
    {"fileSeamQuality", [](PathWorld& w) { w.call("fileSeamQuality", pathArgument(w.sound)); }},
    {"keyAnalyzeFile", [](PathWorld& w) { w.call("keyAnalyzeFile", pathArgument(w.sound)); }},
    {"pitchAnalyzeFile", [](PathWorld& w) { w.call("pitchAnalyzeFile", pathArgument(w.sound)); }},
};

TEST(PathArguments, EveryMessageTakingAPathHearsItsBytesWhateverTheyAre) {
  for (const auto& c : pathCases) {
    SCOPED_TRACE(c.message);
    std::string plain;
    {
      // The block ends this world before the next is built. Both use the same soundstack and
      // support folders, which the destructor clears, so worlds that overlapped would see each
      // other's files.
      PathWorld world(utf8WorldName);
      c.send(world);
      plain = world.heardAsWritten();
    }
    PathWorld world(notUtf8WorldName);
    c.send(world);
    EXPECT_EQ(world.heardAsWritten(), plain);
  }
}

}  // namespace
