/*
 * Handles the page's requests to change files on disk and keeps the library rows in step. Handlers
 * check their arguments and paths on the calling thread, then hand slow work to a background queue
 * or the library's own queue and answer once it is done. Trashing and restoring share a map from
 * the path in the Trash to the original path, so a restore works only for files trashed through
 * moveToTrash. Paste and import differ in where their paths come from and meet in runImport, which
 * does the copying and reporting.
 */
#include "bridge/files/FileActionHandlers.h"

#include "bridge/BackgroundReply.h"
#include "bridge/NativeBridge.h"
#include "bridge/PageText.h"
#include "bridge/files/CopyActivity.h"
#include "bridge/files/FolderImport.h"
#include "bridge/library/LibraryUpkeep.h"
#include "bridge/mix/MixHandlers.h"
#include "compose/SoundstackPaths.h"
#include "library/LibraryScanner.h"
#include "library/ScanFilters.h"
#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "platform/formats/PathText.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/MainQueue.h"
#include "projects/ProjectRename.h"
#include "projects/SafeCopy.h"
#include "render/BextWriter.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include <unistd.h>

namespace FileActionHandlers {

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// The character is taken as unsigned because tolower is undefined for negative values, which bytes
// outside ASCII can have as plain char.
std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// The first bytes of a file at a path of any length; empty when it cannot be read.
std::string fileHead(const std::string& path, size_t bytes) {
  std::string head(bytes, '\0');
  int fd = FileIO::openRegularFile(path);
  if (fd < 0) return {};
  ssize_t got = ::read(fd, head.data(), head.size());
  ::close(fd);
  // Cut to what was really read, so a file shorter than asked gives a shorter string and a read
  // error an empty one; the format test then never sees the filler zeros as file content.
  head.resize(got > 0 ? size_t(got) : 0);
  return head;
}

void setFileDescription(NativeBridge& b, const PageArguments& arguments, const PageReply& reply) {
  auto path = arguments.path(0);
  auto text = arguments.text(1);
  if (!path || !text || !b.allowedRoots().isAllowed(*path)) {
    reply.nullWithError("Not allowed");
    return;
  }
  std::string description = *text;
  // Line breaks become spaces one by one, so "\r\n" leaves two spaces; this comes before the cut
  // to 250 characters, and the file and the library receive the same text.
  std::replace(description.begin(), description.end(), '\r', ' ');
  std::replace(description.begin(), description.end(), '\n', ' ');
  description = PageText::firstCharacters(description, 250);
  LibraryDatabase* database = &b.library();
  GlobalQueue::async(GlobalQueue::Priority::userInitiated, [database, path = *path, description, reply] {
    std::optional<std::string> error;
    bool inFile = false;
    std::string extension = lowercase(fs::path(path).extension().string());
    // Other file types skip the whole block: their description goes to the library alone and the
    // reply says inFile false.
    if (extension == ".wav" || extension == ".wave" || extension == ".bwf") {
      // The file's existing fields are read first and written back with only the description
      // changed; the defaults serve a file that has none.
      auto fields = BextWriter::existingFieldsOfFile(path).value_or(BextWriter::Fields{"", "TAMBRELIX", "", ""});
      fields.description = description;
      fs::path file(path);
      // Short whatever the file's own name, so it fits beside a name of the longest kind.
      std::string sibling = (file.parent_path() / ("." + Paths::boundedStem(path) + ".tambrelix-tmp")).string();
      try {
        // Only a RIFF/WAVE file is rewritten; anything else named .wav is left as it is.
        if (!BextWriter::isRIFFWave(fileHead(path, 16))) throw RenderFailure("The file is not a WAV file.");
        // The new content goes to a sibling in the same folder, which then replaces the original
        // by a rename. The original stays in place until the new file is complete, and the rename
        // does not have to cross volumes.
        BextWriter::writeWaveFile(path, fields, sibling);
        if (FileIO::renameReplacing(sibling, path)) {
          FileIO::removeFile(sibling).ignore("best effort: the failed replace is what is reported");
          throw RenderFailure("The file couldn't be replaced.");
        }
        inFile = true;
      } catch (const std::exception& e) {
        error = e.what();
        FileIO::removeFile(sibling).ignore(
            "best effort: the write error is reported, and the sibling may never have been made");
      }
    }
    // Runs after a failed write too, so the library holds the new text even when the reply carries
    // an error.
    database->setDescription(path, description);
    MainQueue::async([reply, error, inFile, description] {
      if (error)
        reply.value({{"inFile", false}, {"error", *error}});
      else
        reply.value({{"inFile", inFile}, {"description", description}});
    });
  });
}

void renameFile(NativeBridge& b, const PageArguments& arguments, const PageReply& reply) {
  auto path = arguments.path(0);
  auto typed = arguments.name(1);
  if (!path || !typed || !b.allowedRoots().isAllowed(*path)) {
    reply.nullWithError("Path not allowed");
    return;
  }
  // Files are named by the same rule as project folders.
  auto cleaned = ProjectRename::cleanName(*typed);
  if (!cleaned) {
    reply.nullWithError("Invalid name");
    return;
  }
  std::string name = *cleaned;
  // Renaming "kick.wav" to "snare" gives "snare.wav", "snare.WAV" stays as typed, and "snare.aif"
  // becomes "snare.aif.wav", so a rename cannot change the file's type.
  std::string extension = fs::path(*path).extension().string();
  // A name typed with the file's own extension keeps it once.
  if (!extension.empty() && lowercase(fs::path(name).extension().string()) != lowercase(extension)) name += extension;
  std::string destination = (fs::path(*path).parent_path() / name).string();
  // The source was checked above, but the destination is a new path made from typed text and needs
  // its own check.
  if (!b.allowedRoots().isAllowed(destination)) {
    reply.nullWithError("Path not allowed");
    return;
  }
  // This check gives the clear message; the rename below refuses to replace as well, which covers
  // a file that appears between the two steps.
  if (FileIO::existsNoFollow(destination)) {
    reply.nullWithError("A file with that name already exists");
    return;
  }
  if (auto failure = FileIO::renameNoReplace(*path, destination)) {
    reply.nullWithError("Rename failed: " + *failure);
    return;
  }
  // The sound's composition, its mix clips and its clips in saved soundstacks go with it.
  // A store that cannot write told the user; the moved paths stay while the app runs.
  b.compositionStore().movePaths(*path, destination).ignore("the store told the user");
  MixHandlers::store(b).movePaths(*path, destination).ignore("the store told the user");
  SoundstackPaths::movePaths(*path, destination);
  // The row follows the file, so the sound stays listed (and keeps its favourite and
  // description) without waiting for a rescan. The library may be busy with a scan: the answer
  // comes once the row has moved, and the main thread waits for none of it.
  LibraryDatabase* database = &b.library();
  // The lambda takes copies of the paths and the name because it runs after this function has
  // returned. By then the file has already moved, so the answer is ok even if the library had no
  // row for it.
  BackgroundReply::answerInLibraryOrder(*database, reply, [database, from = *path, destination, name] {
    if (auto row = database->row(from)) {
      // The row is stored under its path, so it is removed under the old one and inserted under
      // the new one; the copy held in row carries the other values across.
      database->deletePaths({from});
      row->path = destination;
      row->name = name;
      database->insert({*row});
      if (row->favorite) database->setFavorite(destination, true);
      if (!row->description.empty()) database->setDescription(destination, row->description);
    }
    return json{{"ok", true}, {"newPath", PathText::toJson(destination)}};
  });
}

void moveToTrash(NativeBridge& b, const PageArguments& arguments, const PageReply& reply) {
  auto path = arguments.path(0);
  if (!path || !b.allowedRoots().isAllowed(*path)) {
    reply.nullWithError("Path not allowed");
    return;
  }
  // The immutable flag is cleared only for paths recorded as the application's own copies; a file
  // the user locked is left locked.
  auto outcome = trashFile(b, *path, FileActionHandlers::state(b).ownCopyPaths.count(*path) > 0);
  switch (outcome.kind) {
    case TrashOutcome::Kind::trashed:
      // Remembered under the path the Trash reported, which may differ from the original name;
      // restoreFromTrash looks the file up by exactly this path.
      FileActionHandlers::state(b).recentlyTrashed[outcome.trashedPath] = *path;
      FileActionHandlers::state(b).ownCopyPaths.erase(*path);
      reply.value({{"ok", true}, {"trashed", PathText::toJson(outcome.trashedPath)}});
      return;
    case TrashOutcome::Kind::failed:
      reply.nullWithError("Could not move to Trash: " + outcome.error);
      return;
    case TrashOutcome::Kind::missing:
      // Not an error for the page: the file was already gone, and trashFile has still queued the
      // removal of its row.
      reply.value({{"ok", false}, {"missing", true}});
      return;
  }
}

void restoreFromTrash(NativeBridge& b, const PageArguments& arguments, const PageReply& reply) {
  auto trashed = arguments.path(0);
  auto& recentlyTrashed = FileActionHandlers::state(b).recentlyTrashed;
  // A missing argument ends up like an unknown path, at end(), and the test for end() comes first
  // below so that the entry is not read in that case.
  auto entry = trashed ? recentlyTrashed.find(*trashed) : recentlyTrashed.end();
  if (entry == recentlyTrashed.end() || !b.allowedRoots().isAllowed(entry->second) ||
      !FileIO::existsNoFollow(*trashed) || FileIO::existsNoFollow(entry->second)) {
    reply.nullWithError("Cannot restore");
    return;
  }
  // Copied out because erasing the entry further down destroys the string it refers to.
  std::string previous = entry->second;
  if (auto failure = FileIO::renameNoReplace(*trashed, previous)) {
    reply.nullWithError("Restore failed: " + *failure);
    return;
  }
  // Erased only after the rename worked, so a failed restore can be tried again.
  recentlyTrashed.erase(entry);
  std::optional<LibraryDatabase::Folder> container;
  // Picks the deepest library folder that holds the file: with "/s" and "/s/drums" listed,
  // "/s/drums/kick.wav" goes to "/s/drums". The added slash keeps "/s/dr" from matching.
  for (const auto& f : b.library().folders())
    if (previous.rfind(f.path + "/", 0) == 0 && (!container || f.path.size() > container->path.size())) container = f;
  // Outside the listed folders there is nothing to rescan, so the answer goes out at once.
  if (!container) {
    reply.value({{"ok", true}, {"path", PathText::toJson(previous)}});
    return;
  }
  std::weak_ptr<NativeBridge> weak = b.weak_from_this();
  LibraryDatabase* database = &b.library();
  GlobalQueue::async(GlobalQueue::Priority::userInitiated, [weak, database, folder = *container, previous, reply] {
    // Trashing deleted the file's row, so the folder is scanned again to list the sound; the page
    // is answered after the scan.
    LibraryScanner::scanFilesystem(folder.path, folder.name, *database, 2000);
    MainQueue::async([weak, previous, reply] {
      // The reply does not need the bridge and is sent even if the bridge has gone; only the
      // metadata sweep depends on it.
      reply.value({{"ok", true}, {"path", PathText::toJson(previous)}});
      if (auto bridge = weak.lock()) LibraryUpkeep::startMetadataSweep(*bridge);
    });
  });
}

// Copies go into listed projects and folders under the allowed roots.
bool isDestination(NativeBridge& b, const std::string& folder) {
  return b.projectStore().isKnownProject(folder) || b.allowedRoots().isAllowed(folder);
}

void pasteIntoFolder(NativeBridge& b, const PageArguments& arguments, const PageReply& reply) {
  auto destination = arguments.path(0);
  if (!destination) {
    reply.nullWithError("No destination");
    return;
  }
  if (!isDestination(b, *destination)) {
    reply.nullWithError("Unknown destination");
    return;
  }
  auto& ask = b.services().pasteboardFilePaths;
  if (!ask) {
    reply.value({{"copied", 0}, {"skipped", 0}});
    return;
  }
  // Asked without waiting: an owner that never answers stalls nothing, and after the wait the
  // paste goes on with what arrived.
  auto taken = std::make_shared<bool>(false);
  std::weak_ptr<NativeBridge> weak = b.weak_from_this();
  auto finish = [weak, taken, destination = *destination, reply](const std::vector<std::string>& paths) {
    // Both the timeout and the clipboard's answer end here, and the first one wins; without the
    // flag the page could get two replies and the files be copied twice. The flag has no lock, so
    // both calls must come on the main thread.
    if (*taken) return;
    *taken = true;
    auto bridge = weak.lock();
    if (!bridge) return reply.null();
    if (paths.empty()) return reply.value({{"copied", 0}, {"skipped", 0}});
    runImport(*bridge, paths, destination, reply);
  };
  // Finishing with no paths answers zero copied and zero skipped; an answer that arrives later
  // finds the flag set and is dropped.
  auto timeout = MainQueue::asyncAfter(clipboardWaitSeconds, [finish] { finish({}); });
  ask([finish, timeout](const std::vector<std::string>& paths) {
    timeout->cancel();
    finish(paths);
  });
}

void importFilesToFolder(NativeBridge& b, const PageArguments& arguments, const PageReply& reply) {
  auto destination = arguments.path(0);
  // The count is checked before the second argument is read, so a message with only a destination
  // is refused as incomplete.
  auto paths = arguments.count() >= 2 ? arguments.paths(1) : std::nullopt;
  if (!destination || !paths) {
    reply.nullWithError("Missing destination/paths");
    return;
  }
  if (!isDestination(b, *destination)) {
    reply.nullWithError("Unknown destination");
    return;
  }
  // The page may only copy files the user gave the application (library files, drops).
  std::vector<std::string> allowed;
  int64_t refused = 0;
  for (const auto& path : *paths)
    if (b.allowedRoots().isAllowed(path))
      allowed.push_back(path);
    else
      ++refused;
  // Refused paths do not stop the import; their number is added to the skipped count in the reply.
  runImport(b, allowed, *destination, reply, refused);
}

}  // namespace

TrashOutcome trashFile(NativeBridge& bridge, const std::string& path, bool unlockOwnCopy) {
  // The row goes in the library's order without waiting: a scan may keep its queue busy, and
  // every later question to the library comes after the delete.
  LibraryDatabase* database = &bridge.library();
  // Captures the path by value because the delete runs later on the library's queue. It is called
  // only when the file is gone or has been moved, so a failed move keeps its row.
  auto forget = [database, path] { database->later([database, path] { database->deletePaths({path}); }); };
  if (!FileIO::existsNoFollow(path)) {
    forget();
    return {TrashOutcome::Kind::missing, "", ""};
  }
  // Has to come before the move, since an immutable file cannot be moved. The hook may be unset,
  // and then the move is tried as things stand.
  if (unlockOwnCopy && bridge.calls().clearUserLock) bridge.calls().clearUserLock(path);
  if (!bridge.calls().moveToTrash) return {TrashOutcome::Kind::failed, "", "The Trash is not available."};
  auto result = bridge.calls().moveToTrash(path);
  if (result.error) return {TrashOutcome::Kind::failed, "", *result.error};
  forget();
  // If no path inside the Trash was reported, the original path stands in for it.
  return {TrashOutcome::Kind::trashed, result.trashedPath.value_or(path), ""};
}

void runImport(NativeBridge& bridge, const std::vector<std::string>& paths, const std::string& destination,
               const PageReply& reply, int64_t alreadySkipped) {
  const auto& extensions = FolderScanner::supportedExtensions();
  std::vector<std::string> importable;
  for (const auto& path : paths)
    if (extensions.count(LibraryScanner::lowercaseExtension(path))) importable.push_back(path);
  // Ends without any copy activity. Of three paths with one refused earlier and two text files
  // left, the reply is copied 0, skipped 2 + 1 = 3, failed 0.
  if (importable.empty()) {
    reply.value({{"copied", 0}, {"skipped", int64_t(paths.size()) + alreadySkipped}, {"failed", 0}});
    return;
  }
  // Shared by the callbacks below, which keep it alive after this function returns. Its name and
  // total come from the importable files, so the page's count leaves out files of other types.
  auto activity = std::make_shared<CopyActivity>(bridge.webView(), Paths::lastComponent(importable.front()),
                                                 int64_t(importable.size()));
  activity->start();
  // Receives the full list, not just the importable files, so that the result's skipped count can
  // include the rest.
  FolderImport::importFilesAsync(
      paths, destination,
      [activity](int64_t index, int64_t, const std::string& name) { activity->nextFile(index, name); },
      [activity](double fraction) { activity->progress(fraction); },
      [activity, reply, alreadySkipped](const FolderImport::ImportResult& result) {
        json answer = {
            {"copied", result.copied}, {"skipped", result.skipped + alreadySkipped}, {"failed", result.failed}};
        if (result.firstError) answer["error"] = *result.firstError;
        // The reply is handed to end, so the page is sent the "end" event before the answer.
        activity->end([reply, answer] { reply.value(answer); });
      });
}

std::string uniqueDestination(const std::string& name, const std::string& folder) {
  fs::path file(name);
  std::string extension = file.extension().string();
  // A name without an extension is used whole as the stem, so a taken "kick" becomes "kick 2".
  std::string stem = extension.empty() ? name : file.stem().string();
  std::string candidate = (fs::path(folder) / name).string();
  // With "kick.wav" on disk and "kick 2.wav" reserved by a running copy, the loop stops at "kick
  // 3.wav". Links are not followed, so a dangling link also counts as taken. The path is not
  // reserved here: the caller must still copy in a way that does not replace.
  for (int n = 2; FileIO::existsNoFollow(candidate) || SafeCopy::isReserved(candidate); ++n)
    candidate = (fs::path(folder) / (stem + " " + std::to_string(n) + extension)).string();
  return candidate;
}

void install(NativeBridge& bridge) {
  bridge.addHandler("setFileDescription", setFileDescription);
  bridge.addHandler("renameFile", renameFile);
  bridge.addHandler("moveToTrash", moveToTrash);
  bridge.addHandler("restoreFromTrash", restoreFromTrash);
  bridge.addHandler("pasteIntoFolder", pasteIntoFolder);
  bridge.addHandler("importFilesToFolder", importFilesToFolder);
}

FileActionState& state(NativeBridge& bridge) { return bridge.areaState<FileActionState>(); }

}  // namespace FileActionHandlers
