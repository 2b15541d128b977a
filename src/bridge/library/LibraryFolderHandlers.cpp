/*
 * Changes which folders the library holds and scans them, on behalf of the page and of native
 * callers. A change starts from the bridge, where the allowed roots are adjusted, moves to a
 * background or library queue for database writes and disk walks, and returns to the main queue to
 * answer, emit events, refresh the file watcher or start the metadata sweep. Jobs hold the bridge
 * weakly and lock it again at each return, because the window may close while a scan runs. The
 * order matters throughout: a folder is listed before it is scanned, and the sweep is asked for
 * after the scan.
 */
#include "bridge/library/LibraryFolderHandlers.h"

#include "bridge/BackgroundReply.h"
#include "bridge/NativeBridge.h"
#include "bridge/library/LibraryUpkeep.h"
#include "bridge/projects/ProjectHandlers.h"
#include "bridge/projects/ProjectRows.h"
#include "library/LibraryScanner.h"
#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/formats/PathText.h"
#include "platform/queues/Clock.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/Log.h"
#include "platform/queues/MainQueue.h"

#include <algorithm>
#include <filesystem>

namespace LibraryFolderHandlers {

namespace {

using json = nlohmann::json;

// A path ending in "/" has an empty filename, so callers strip the slash first: "/Music/Drums"
// gives "Drums", "/Music/Drums/" gives "".
std::string lastComponent(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::string curly(const std::string& text) { return "\u201c" + text + "\u201d"; }

// Passes a report on when more than 0.2 s passed since the last one passed, or when it is the last.
class Throttle {
 public:
  // With reports at 0.0, 0.1, 0.2 and 0.3 s, the first and the last pass. A refused report leaves
  // last_ alone, so a steady stream of reports still gets one through after each gap.
  bool pass(bool finished) {
    double now = Clock::monotonicSeconds();
    if (!finished && now - last_ <= 0.2) return false;
    last_ = now;
    return true;
  }

 private:
  // Far in the past, so that the first report passes without waiting.
  double last_ = -1e9;
};

// On the library's queue: the online download folders are no library folders.
void dropOnlineFolders(LibraryDatabase& library) {
  // Compares exact path text, so a library folder that merely lies inside a download folder stays.
  for (const auto& online : LibraryScanner::onlineDownloadFolders())
    for (const auto& f : library.folders())
      if (f.path == online) library.removeFolder(f.path);
}

// The page's call is answered at once with null; what the user picks arrives later as events. The
// panel opens from a fresh main-queue turn, after this handler has returned.
void chooseFolder(NativeBridge& b, const PageArguments&, const PageReply& reply) {
  reply.null();
  std::weak_ptr<NativeBridge> weak = b.weak_from_this();
  MainQueue::async([weak] {
    if (auto bridge = weak.lock()) presentChooseFolder(*bridge);
  });
}

// Access is withdrawn here at once, while the rows are deleted later in the library's order. The
// file watcher is refreshed after that, when the folder list no longer holds the folder.
void removeFolder(NativeBridge& b, const PageArguments& arguments, const PageReply& reply) {
  std::optional<std::string> removed;
  if (auto path = arguments.path(0)) {
    auto folders = b.library().folders();
    bool isLibraryFolder =
        std::any_of(folders.begin(), folders.end(), [&](const LibraryDatabase::Folder& f) { return f.path == *path; });
    // Only a library folder leaves the allow-list: a page cannot revoke the project or drop
    // folders, nor make the application forget roots it did not add for the library.
    if (isLibraryFolder) {
      // Stays empty for a path that is not a library folder: the job below then deletes nothing,
      // but the page still gets its answer.
      removed = *path;
      // The drop folder and the projects root may be listed in the library as well. They are roots
      // in their own right, so taking them out of the library must not end access to them.
      if (*path != ProjectHandlers::exportDropFolder(b) && *path != ProjectHandlers::projectsRoot(b))
        b.allowedRoots().remove(*path);
      LibraryUpkeep::state(b).offlineFolderPaths.erase(*path);
    }
  }
  // Deleting a big folder's rows takes seconds: the answer comes once they are gone.
  LibraryDatabase* database = &b.library();
  std::weak_ptr<NativeBridge> weak = b.weak_from_this();
  BackgroundReply::answerInLibraryOrder(
      *database, reply,
      [database, removed] {
        if (removed) database->removeFolder(*removed);
        return json{{"folders", json::array()}, {"files", json::array()}};
      },
      [weak] {
        if (auto bridge = weak.lock()) LibraryUpkeep::refreshFileWatcher(*bridge);
      });
}

// Looks the folder up by exact path and takes its name from the library, not from the page. The
// page is answered with the file count once the walk is done, before the metadata sweep starts.
void rescanLibraryFolder(NativeBridge& b, const PageArguments& arguments, const PageReply& reply) {
  auto path = arguments.path(0);
  std::optional<LibraryDatabase::Folder> folder;
  if (path)
    for (const auto& f : b.library().folders())
      if (f.path == *path) {
        folder = f;
        break;
      }
  if (!folder) {
    reply.nullWithError("Unknown folder");
    return;
  }
  std::weak_ptr<NativeBridge> weak = b.weak_from_this();
  LibraryDatabase* database = &b.library();
  // The job gets its own copy of the folder, since the local one is gone by the time it runs.
  GlobalQueue::async(GlobalQueue::Priority::userInitiated, [weak, database, folder = *folder, reply] {
    int64_t count = LibraryScanner::scanFilesystem(folder.path, folder.name, *database, 2000);
    MainQueue::async([weak, folder, count, reply] {
      reply.value({{"name", folder.name}, {"count", count}});
      if (auto bridge = weak.lock()) LibraryUpkeep::startMetadataSweep(*bridge);
    });
  });
}

// A missing or non-boolean argument counts as off. Switching off removes the folder from the roots
// at once and its rows in the library's order; switching on answers only after the first scan has
// finished.
void setBrastowFolder(NativeBridge& b, const PageArguments& arguments, const PageReply& reply) {
  bool on = arguments.boolean(0).value_or(false);
  std::string folder = recordingsFolder();
  LibraryDatabase* database = &b.library();
  std::weak_ptr<NativeBridge> weak = b.weak_from_this();
  auto refreshWatcher = [weak] {
    if (auto bridge = weak.lock()) LibraryUpkeep::refreshFileWatcher(*bridge);
  };
  // The folder's rows go and come in the library's order, behind a scan's writes: the answer
  // comes once they are written, and the main thread waits for none of it.
  if (!on) {
    b.allowedRoots().remove(folder);
    BackgroundReply::answerInLibraryOrder(
        *database, reply,
        [database, folder] {
          database->removeFolder(folder);
          return json(nullptr);
        },
        refreshWatcher);
    return;
  }
  // An existing folder is no error here, so switching on twice is fine.
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  b.allowedRoots().add(folder);
  // The folder is listed first, and the scan is started from inside that step, so it cannot run
  // before the folder's entry is written. The walk itself moves to another queue and does not
  // occupy the library's own while it lasts.
  database->later([database, folder, reply, refreshWatcher] {
    database->addFolder("BRASTOW", folder);
    MainQueue::async(refreshWatcher);
    GlobalQueue::async(GlobalQueue::Priority::userInitiated, [database, folder, reply] {
      LibraryScanner::scanFilesystem(folder, "BRASTOW", *database, 2000);
      MainQueue::async([folder, reply] { reply.value({{"path", folder}}); });
    });
  });
}

}  // namespace

std::string recordingsFolder() { return Folders::home() + "/Music/BRASTOW/Recordings"; }

bool isOnlineImportFolder(const std::string& path) {
  const auto& folders = LibraryScanner::onlineDownloadFolders();
  return std::find(folders.begin(), folders.end(), path) != folders.end();
}

// Names must be unique because counts and progress are told apart by folder name. With "Drums"
// taken, "/Samples/Drums" becomes "Drums (Samples)"; if that is taken too, it becomes "Drums 2".
std::string chooseFolderName(const std::string& path, const std::vector<LibraryDatabase::Folder>& folders) {
  for (const auto& f : folders)
    if (f.path == path) return f.name;
  auto taken = [&](const std::string& name) {
    return std::any_of(folders.begin(), folders.end(),
                       [&](const LibraryDatabase::Folder& f) { return f.name == name; });
  };
  std::string component = lastComponent(path);
  if (!taken(component)) return component;
  std::string withParent = component + " (" + lastComponent(std::filesystem::path(path).parent_path().string()) + ")";
  if (!taken(withParent)) return withParent;
  // Ends without an upper limit on n, because a finite list can take only finitely many numbers.
  for (int n = 2;; ++n)
    if (!taken(component + " " + std::to_string(n))) return component + " " + std::to_string(n);
}

// Runs a choice through four stages: tidy the path, turn away a folder already covered, have the
// bridge admit it, then merge listed folders that lie inside it. A cancelled or rejected choice
// ends with "folderChosen" and null; an accepted one sends "folderAdding", scan progress and
// finally "folderChosen" with the count.
void presentChooseFolder(NativeBridge& bridge) {
  if (!bridge.services().chooseFolderPanel) return;
  std::weak_ptr<NativeBridge> weak = bridge.weak_from_this();
  bridge.services().chooseFolderPanel([weak](const std::optional<std::string>& chosen) {
    auto b = weak.lock();
    if (!b) return;
    if (!chosen) {
      b->emit("folderChosen", nullptr);
      return;
    }
    // Works on the text alone and does not resolve links: "/Music/./Drums/" becomes
    // "/Music/Drums/", and the next line drops the last slash. Without that, the comparisons with
    // stored paths below would miss. The root "/" keeps its only character.
    std::string path = std::filesystem::path(*chosen).lexically_normal().string();
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    auto& database = b->library();
    auto folders = database.folders();
    // The added "/" keeps "/Music/Drums2" from passing for a part of "/Music/Drums". Choosing a
    // listed folder again is not turned away: it keeps its name and is scanned anew.
    for (const auto& f : folders)
      if (f.path != path && path.rfind(f.path + "/", 0) == 0) {
        b->emit("folderNotice", {{"text", curly(lastComponent(path)) + " is already in the library as part of " +
                                              curly(f.name) + "."}});
        b->emit("folderChosen", nullptr);
        return;
      }
    // A folder too broad to be a root (the file system, the home folder) is refused.
    if (auto refusal = b->admitChosenFolder(path)) {
      b->emit("folderNotice", {{"text", *refusal}});
      b->emit("folderChosen", nullptr);
      return;
    }
    // Choosing "/Music" while "/Music/Drums" is listed puts the latter in merged. Only the kept
    // folders take part in naming, so the new folder may take over the name of one it swallows.
    std::vector<std::string> merged, mergedPaths;
    std::vector<LibraryDatabase::Folder> kept;
    for (const auto& f : folders)
      if (f.path.rfind(path + "/", 0) == 0) {
        mergedPaths.push_back(f.path);
        merged.push_back(f.name);
      } else {
        kept.push_back(f);
      }
    std::string name = chooseFolderName(path, kept);
    if (!merged.empty()) {
      std::string list;
      for (const auto& m : merged) list += (list.empty() ? "" : ", ") + curly(m);
      b->emit("folderNotice", {{"text", curly(name) + " includes " + list + " \u2014 merged into one folder."}});
    }
    b->emit("folderAdding", {{"name", PathText::toJson(name)}, {"path", PathText::toJson(path)}});
    LibraryDatabase* db = &database;
    // The folder list is written behind whatever the library is busy with, off the main thread.
    GlobalQueue::async(GlobalQueue::Priority::userInitiated, [weak, db, name, path, mergedPaths] {
      // The inner folders go before the wider one is added, so the list does not hold both at once
      // and a reused name is free again.
      for (const auto& mergedPath : mergedPaths) db->removeFolder(mergedPath);
      db->addFolder(name, path);
      MainQueue::async([weak] {
        if (auto owner = weak.lock()) LibraryUpkeep::refreshFileWatcher(*owner);
      });
      // Shared, because the progress callback may be copied and each copy must see the same last
      // report time.
      auto throttle = std::make_shared<Throttle>();
      int64_t count = LibraryScanner::scanFilesystem(
          path, name, *db, 2000, {}, [weak, throttle, name](const LibraryScanner::Progress& p) {
            if (!throttle->pass(p.finished)) return;
            MainQueue::async([weak, name, p] {
              if (auto owner = weak.lock())
                owner->emit("scanProgress", {{"current", p.written},
                                             {"total", p.total},
                                             {"finished", p.finished},
                                             {"name", PathText::toJson(name)}});
            });
          });
      // Posted after the scan's progress reports, so the page hears of the finished folder last.
      // The flag "sweeping" is true only when no start-up scan is in flight at that moment.
      MainQueue::async([weak, name, path, count] {
        auto owner = weak.lock();
        if (!owner || !owner->webView()) return;
        owner->emit("folderChosen", {{"name", PathText::toJson(name)},
                                     {"path", PathText::toJson(path)},
                                     {"count", count},
                                     {"sweeping", LibraryUpkeep::startupScansInFlight(*owner) == 0}});
        LibraryUpkeep::startMetadataSweep(*owner);
      });
    });
  });
}

// Calls beginStartupScan before it returns and endStartupScan on the main queue after the last
// folder, so the two stay paired even when the list is empty or the walk breaks off. Progress goes
// two ways: it is noted directly on the scan thread and emitted to the page through the main
// queue.
void scanFoldersReportingProgress(NativeBridge& bridge, std::vector<LibraryDatabase::Folder> folders,
                                  std::function<void()> prepare, std::function<void()> completion) {
  LibraryUpkeep::beginStartupScan(bridge);
  std::weak_ptr<NativeBridge> weak = bridge.weak_from_this();
  LibraryDatabase* database = &bridge.library();
  GlobalQueue::async(GlobalQueue::Priority::userInitiated, [=] {
    // Counting a big library's rows takes a tenth of a second: here, not on the main thread,
    // where it held back the window's first paint at every start.
    const auto counts = folders.empty() ? std::map<std::string, int64_t>{} : database->folderCounts();
    // Runs after the counts were read, so they show the library as it stood before prepare changed
    // anything.
    if (prepare) prepare();
    for (const auto& folder : folders) {
      // The library belongs to the services the window's bridge reaches: with the bridge gone they
      // may go too, so no further folder is walked.
      if (weak.expired()) break;
      auto it = counts.find(folder.name);
      // Tells a repeat scan from a first one: a folder with 1200 rows is being checked, one with 0
      // rows or no entry is being filled.
      bool check = it != counts.end() && it->second > 0;
      // A zero report goes out before the walk, so the page can name the folder before the scanner
      // has anything to tell.
      if (auto b = weak.lock()) LibraryUpkeep::noteStartupScanEvent(*b, folder.name, 0, 0, check);
      MainQueue::async([weak, name = folder.name, check] {
        if (auto b = weak.lock()) LibraryUpkeep::emitScanProgress(*b, name, 0, 0, false, check);
      });
      auto throttle = std::make_shared<Throttle>();
      LibraryScanner::scanFilesystem(folder.path, folder.name, *database, 2000, {},
                                     [weak, throttle, name = folder.name, check](const LibraryScanner::Progress& p) {
                                       if (!throttle->pass(p.finished)) return;
                                       if (auto b = weak.lock())
                                         LibraryUpkeep::noteStartupScanEvent(*b, name, p.written, p.total, check);
                                       MainQueue::async([weak, name, p, check] {
                                         if (auto b = weak.lock())
                                           LibraryUpkeep::emitScanProgress(*b, name, p.written, p.total, p.finished,
                                                                           check);
                                       });
                                     });
    }
    // Reached after an early break too. The completion runs even when the bridge is gone, so it
    // has to check for itself, as the one in rebuildLibraryIndex does. The scan is ended first, so
    // a completion that starts the sweep is not held back by this very scan.
    MainQueue::async([weak, completion] {
      if (auto b = weak.lock()) LibraryUpkeep::endStartupScan(*b);
      if (completion) completion();
    });
  });
}

void rebuildLibraryIndex(NativeBridge& bridge) {
  std::vector<LibraryDatabase::Folder> folders;
  // An offline folder is left out, as there is nothing to walk until its volume returns.
  for (const auto& f : bridge.library().folders())
    if (!LibraryUpkeep::state(bridge).offlineFolderPaths.count(f.path)) folders.push_back(f);
  Log::write("TAMBRELIX: Rebuild Library Index - " + std::to_string(folders.size()) + " kansiota");
  LibraryDatabase* database = &bridge.library();
  std::weak_ptr<NativeBridge> weak = bridge.weak_from_this();
  // The invalidation is handed over as prepare, so it happens on the scan thread just before the
  // first folder, not on the calling thread.
  scanFoldersReportingProgress(
      bridge, folders, [database] { database->invalidateForRescan(); },
      [weak] {
        auto b = weak.lock();
        if (!b) return;
        b->emit("libraryChanged", json::object());
        LibraryUpkeep::startMetadataSweep(*b);
      });
}

void syncVirtualLibraryAtStartup(NativeBridge& bridge) {
  std::weak_ptr<NativeBridge> weak = bridge.weak_from_this();
  LibraryDatabase* database = &bridge.library();
  // The project list is read here, on the calling thread, and travels with the job. Rebuilding the
  // projects' rows comes first; the clean-up of the virtual and download folders follows once it
  // is done.
  GlobalQueue::async(GlobalQueue::Priority::utility, [weak, database, projects = bridge.projectStore().projects()] {
    // A project folder that is missing keeps its rows until it comes back.
    for (const auto& project : projects) ProjectRows::rebuild(*database, project.path);
    // Goes by way of the main queue to check that the bridge still lives before its library is
    // used again.
    MainQueue::async([weak] {
      auto b = weak.lock();
      if (!b) return;
      // In the library's order from here, without waiting behind the start-up scans.
      LibraryDatabase* library = &b->library();
      library->later([library] {
        library->syncVirtualFolder("//stacks//", "", {});
        dropOnlineFolders(*library);
      });
    });
  });
}

void install(NativeBridge& bridge) {
  bridge.addHandler("chooseFolder", chooseFolder);
  bridge.addHandler("removeFolder", removeFolder);
  bridge.addHandler("rescanLibraryFolder", rescanLibraryFolder);
  bridge.addHandler("setBrastowFolder", setBrastowFolder);
}

}  // namespace LibraryFolderHandlers
