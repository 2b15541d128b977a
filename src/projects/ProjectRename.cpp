/*
 * Renames a project folder on disk and makes the project list, library, compositions, mix and
 * allowed roots follow. perform checks the request, then journals and moves the folder on the
 * store writer's queue; moveStores and followInStores carry the new path on from the main thread.
 * These steps share one Rename object, which counts the answers still awaited, and settle closes
 * the journal entry after the last one if there was no warning. When the project list can't be
 * saved, undoMove tries to move the folder back. recoverInterrupted works through journal entries
 * left open by an earlier run.
 */
#include "projects/ProjectRename.h"

#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "platform/files/StoreWriter.h"
#include "platform/formats/Unicode.h"
#include "platform/queues/MainThreadGuard.h"
#include "projects/SafeCopy.h"
#include "state/PathRebase.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

namespace ProjectRename {

namespace {

const char* invalidName = "Invalid name — no / or :, and it can't start with a dot";
const char* cantSave =
    "Can't save the project list right now, so nothing was renamed — check disk space and permissions";
const char* folderExists = "A folder with that name already exists";
const char* saveWarning = "Renamed, but not everything could be saved to disk — restart TAMBRELIX to finish updating";
const char* libraryWarning =
    "Renamed, but the library couldn't be fully updated for this project — restart TAMBRELIX to finish";
// Why a journal step that was not saved needs nothing more: the entry stays open, and the next
// start settles every open entry from what the disk shows.
const char* leftForTheNextStart = "the next start settles an open entry from the disk";

// Rebasing a folder onto itself changes nothing; only whether the path matched the prefix is of
// interest.
bool isInside(const std::string& path, const std::string& folder) {
  return PathRebase::rebase(path, folder, folder).has_value();
}

// Touches A to Z alone, so the bytes of other UTF-8 characters pass through unchanged.
std::string asciiLower(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

// A free name beside to for the middle step of a case-only rename.
const std::string middlePrefix = ".tambrelix-rename-";

std::string middleName(const std::string& to) {
  static std::mt19937_64 random{std::random_device{}()};
  // 16 hex digits for the 64 random bits, and the terminating zero.
  char suffix[17];
  snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
  // The middle name lies in the target's own parent, which is where recoverInterrupted looks for
  // it.
  return Paths::join(Paths::parent(to), middlePrefix + std::string(suffix));
}

Failure moveExclusively(const std::string& from, const std::string& to, const Exclusive& exclusive) {
  int error = exclusive(from, to);
  if (error == 0) return std::nullopt;
  if (error == EEXIST || error == ENOTEMPTY) return Failure{folderExists};
  // Only these two errors lead to the fallback below; any other one ends the rename with the
  // system's text.
  if (error != EINVAL && error != ENOTSUP) return systemFailure(error);
  // No exclusive rename on this volume: claim the name with an empty folder of our own, which a
  // rename may then replace; whatever appears in it meanwhile makes the rename fail instead.
  if (::mkdir(to.c_str(), 0700) != 0) return errno == EEXIST ? Failure{folderExists} : systemFailure(errno);
  if (::rename(from.c_str(), to.c_str()) == 0) return std::nullopt;
  // Saved first because rmdir may overwrite errno. rmdir removes only an empty folder, so contents
  // that appeared in the claimed one stay.
  int saved = errno;
  ::rmdir(to.c_str());
  return saved == ENOTEMPTY || saved == EEXIST ? Failure{folderExists} : systemFailure(saved);
}

// One rename between its steps on the main thread and on the store writer's queue.
struct Rename {
  Stores stores;
  std::string oldPath;
  std::string newPath;
  std::string name;
  std::string oldName;
  // Pairs of old and new path, one for each spelling under which the stores may know the folder.
  PathPairs spellings;
  Done done;
  Finished finished;
  // The library's answers still awaited, and one for the stores' own step.
  size_t outstanding = 0;
  std::vector<std::string> libraryWarnings;
  std::vector<std::string> saveWarnings;
  // Set once the folder is back under its old name; settle then neither closes the journal entry
  // nor calls finished.
  bool rolledBack = false;
};

// Without an owner the stores never count as gone. The main thread steps ask this before they
// touch any store.
bool gone(const Stores& stores) { return stores.owner && stores.owner->expired(); }

// Runs work on the store writer's queue, after every store write asked for before it; then on the
// main thread with its outcome.
void afterStoreWrites(StoreWriter::Write work, StoreWriter::Done then) {
  // Gives each write its own label, "project rename 1", then "project rename 2"; atomic, so it
  // does not matter which thread asks.
  static std::atomic<uint64_t> count{0};
  StoreWriter::shared().write("project rename " + std::to_string(++count), std::move(work), std::move(then));
}

void journalDone(RenameJournal* journal, const std::string& oldPath, const std::string& newPath) {
  if (!journal) return;
  afterStoreWrites(
      [journal, oldPath, newPath]() -> Failure {
        journal->setPhase(RenameJournal::Phase::done, oldPath, newPath).ignore(leftForTheNextStart);
        return std::nullopt;
      },
      {});
}

// One step of the rename has ended; the last one finishes it.
void settle(const std::shared_ptr<Rename>& rename) {
  if (--rename->outstanding != 0 || rename->rolledBack) return;
  // With any warning the entry stays open, so that recoverInterrupted can take it up at the next
  // start.
  if (rename->libraryWarnings.empty() && rename->saveWarnings.empty())
    journalDone(rename->stores.journal, rename->oldPath, rename->newPath);
  if (!rename->finished) return;
  auto warnings = rename->saveWarnings;
  warnings.insert(warnings.end(), rename->libraryWarnings.begin(), rename->libraryWarnings.end());
  rename->finished(warnings);
}

// The list is saved (saveTrouble when not): the other stores follow, and the rename is answered.
void followInStores(const std::shared_ptr<Rename>& rename, const PathPairs& moved,
                    const std::optional<std::string>& rootBefore, bool saveTrouble) {
  auto& stores = rename->stores;
  // A failed move does not stop the others; however many fail, they add up to a single save
  // warning.
  for (const auto& [from, to] : rename->spellings) {
    if (stores.compositions.movePaths(from, to).failure()) saveTrouble = true;
    if (stores.mix.movePaths(from, to).failure()) saveTrouble = true;
  }
  // The pairs come from the project list, so the allowance moves for each project whose path
  // changed, not just for the renamed one.
  for (const auto& [from, to] : moved) {
    stores.allowedRoots.remove(from);
    stores.allowedRoots.add(to);
  }
  auto& projects = stores.projects;
  // rootBefore is the override as it was before the rename, while projects.rootOverride is read as
  // it stands now. A root at or under the renamed folder thus loses its old allowance and gets the
  // new one.
  if (rootBefore && isInside(*rootBefore, rename->oldPath)) stores.allowedRoots.remove(*rootBefore);
  if (projects.rootOverride && isInside(*projects.rootOverride, rename->newPath))
    stores.allowedRoots.add(*projects.rootOverride);
  if (saveTrouble) rename->saveWarnings.push_back(saveWarning);
  // done comes before settle, and settle counts this step too, so finished can't run before done
  // has answered. Library warnings are not part of this outcome; they reach the caller through
  // finished.
  rename->done(Outcome{rename->oldPath, rename->newPath, rename->name, moved, rename->saveWarnings});
  settle(rename);
}

// The list was not saved: the folder goes back, and the rename is refused; when it cannot go back
// the rename stands with a warning.
void undoMove(const std::shared_ptr<Rename>& rename, const std::optional<std::string>& rootBefore) {
  auto& projects = rename->stores.projects;
  // The list in memory goes back first, while the folder still has its new name; if the folder
  // then can't follow, the callback below renames the list forward again.
  projects.renameProject(rename->newPath, rename->oldPath, rename->oldName);
  afterStoreWrites(
      [journal = rename->stores.journal, oldPath = rename->oldPath, newPath = rename->newPath]() -> Failure {
        MainThreadGuard::check("project folder rename");
        if (auto failure = renameOnDisk(newPath, oldPath)) return failure;
        // Dropped only after the folder is back. If the move back fails, the early return above
        // keeps the entry.
        if (journal) journal->removeUnfinished(oldPath, newPath).ignore(leftForTheNextStart);
        return std::nullopt;
      },
      [rename, rootBefore](const Failure& stayed) {
        auto& stores = rename->stores;
        if (gone(stores)) return;
        if (!stayed) {
          rename->rolledBack = true;
          // No callback is passed, so nothing waits for the library's answer to this move back.
          for (const auto& [from, to] : rename->spellings) stores.database.movePathPrefix(to, from, nullptr);
          return rename->done(Failure{cantSave});
        }
        // The folder kept its new name, so the rename goes on as in moveStores, except that a
        // second failed save becomes a warning and does not lead back here.
        auto moved = stores.projects.renameProject(rename->oldPath, rename->newPath, rename->name);
        stores.projects.whenSaved([rename, moved, rootBefore](bool failed) {
          if (!gone(rename->stores)) followInStores(rename, moved, rootBefore, failed);
        });
      });
}

// The folder moved: the library and the project list follow it.
void moveStores(const std::shared_ptr<Rename>& rename) {
  auto& stores = rename->stores;
  // Set before the first request goes out, so an early answer can't bring the count to zero. One
  // spelling gives 2, two give 3; the extra one is the step that followInStores settles.
  rename->outstanding = rename->spellings.size() + 1;
  for (const auto& [from, to] : rename->spellings) {
    stores.database.movePathPrefix(from, to, [rename](LibraryDatabase::PathMoveResult result) {
      // Also counts as trouble when fewer entries moved than matched. Assigned rather than
      // appended, so two failing spellings still yield one warning.
      if (result.failed || result.moved != result.matched) rename->libraryWarnings = {libraryWarning};
      settle(rename);
    });
  }
  auto& projects = stores.projects;
  // Copied before renameProject, as followInStores needs the override from before the rename.
  auto rootBefore = projects.rootOverride;
  auto moved = projects.renameProject(rename->oldPath, rename->newPath, rename->name);
  projects.whenSaved([rename, moved, rootBefore](bool failed) {
    if (gone(rename->stores)) return;
    if (failed) return undoMove(rename, rootBefore);
    followInStores(rename, moved, rootBefore, false);
  });
}

}  // namespace

Failure systemFailure(int errorNumber) {
  return {"Couldn't rename the folder: " + std::string(std::strerror(errorNumber))};
}

Failure inLibraryFailure(const std::string& folderName) {
  return {"Also a SOUNDS folder (\"" + folderName +
          "\") — rename isn't supported there. Removing it from SOUNDS would also drop its favorites and descriptions"};
}

Failure libraryAtTargetFailure(const std::string& folderName) {
  return {"That name belongs to a SOUNDS folder (\"" + folderName +
          "\") that isn't available right now — choose another name"};
}

std::optional<std::string> cleanName(const std::string& raw) {
  const char* space = " \t\n\r\v\f";
  auto first = raw.find_first_not_of(space);
  if (first == std::string::npos) return std::nullopt;
  // For "  Mix " first is 2 and the last other character is at 4, so 3 characters are kept.
  std::string name = raw.substr(first, raw.find_last_not_of(space) - first + 1);
  if (name[0] == '.' || name.find('/') != std::string::npos || name.find(':') != std::string::npos) return std::nullopt;
  // The limit counts bytes, not characters, so a name with accented letters reaches it sooner.
  if (name.size() > 255 || Unicode::hasControlOrFormat(name)) return std::nullopt;
  return name;
}

DiskView realDisk() { return {FileIO::list, identity}; }

// Walks the path component by component and rebuilds it as the parent folders list it. Given
// "/music/beats" where the folder is listed as "Beats", the result is "/music/Beats". It is empty
// when the spelling already matches, and also when the path is relative, a parent can't be listed
// or no match is found.
std::optional<std::string> diskSpelling(const std::string& path, const DiskView& disk) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::string given, stored;
  bool differs = false;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    // While nothing is collected yet the parent is the root, which stored itself holds as an empty
    // string.
    std::string parent = stored.empty() ? "/" : stored;
    given += "/" + component;
    // No listing is consulted for these two; they are kept as given.
    if (component == "." || component == "..") {
      stored += "/" + component;
      continue;
    }
    auto names = disk.names(parent);
    if (!names) return std::nullopt;
    // An exact entry wins at once, even if a sibling differs from it only in case.
    if (std::find(names->begin(), names->end(), component) != names->end()) {
      stored += "/" + component;
      continue;
    }
    // Only the very folder the given spelling reaches counts, not a sibling that differs in case.
    auto wanted = disk.identity(given);
    if (!wanted) return std::nullopt;
    auto match = std::find_if(names->begin(), names->end(), [&](const std::string& name) {
      return asciiLower(name) == asciiLower(component) && disk.identity(stored + "/" + name) == wanted;
    });
    if (match == names->end()) return std::nullopt;
    stored += "/" + *match;
    differs = true;
  }
  return differs ? std::optional(stored) : std::nullopt;
}

// Tells whether something other than besides lies at path. Links are not followed, so a dangling
// link occupies its name too. If "Beats" is to become "beats" on a volume that ignores case, both
// names reach the same device and inode, and the target counts as free.
bool isOccupied(const std::string& path, const std::string& besides) {
  struct stat there {};
  if (::lstat(path.c_str(), &there) != 0) return false;
  struct stat other {};
  if (::lstat(besides.c_str(), &other) != 0) return true;
  return there.st_dev != other.st_dev || there.st_ino != other.st_ino;
}

PathPairs pathSpellings(const std::string& oldPath, const std::string& newPath,
                        const std::optional<std::string>& diskOld) {
  if (!diskOld || *diskOld == oldPath) return {{oldPath, newPath}};
  // Entries may be stored under the list's spelling or under the one on disk; both lead to the
  // same new path.
  return {{oldPath, newPath}, {*diskOld, newPath}};
}

// Device and inode stay the same when a folder is renamed within its volume, which lets
// recoverInterrupted recognize it under another name.
std::optional<RenameJournal::Identity> identity(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return RenameJournal::Identity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

int exclusiveRename(const std::string& from, const std::string& to) {
  // Cleared so that a value left by an earlier call is not taken for this failure; a failure that
  // sets no errno becomes EIO.
  errno = 0;
  auto failure = FileIO::renameNoReplace(from, to);
  return failure ? (errno != 0 ? errno : EIO) : 0;
}

Failure renameOnDisk(const std::string& from, const std::string& to, const Exclusive& exclusive) {
  if (FileIO::existsNoFollow(to)) {
    if (isOccupied(to, from)) return Failure{folderExists};
    // The same folder under another letter case: through a free name, each step exclusive.
    std::string middle = middleName(to);
    if (auto failure = moveExclusively(from, middle, exclusive)) return failure;
    // If the second step fails, the folder is moved from the middle name back to its old one
    // before the failure is returned.
    if (auto failure = moveExclusively(middle, to, exclusive)) {
      moveExclusively(middle, from, exclusive)
          .ignore("the step that stopped the rename is the failure to report; nothing else is left to try");
      return failure;
    }
    return std::nullopt;
  }
  return moveExclusively(from, to, exclusive);
}

// Checks everything it can before touching the disk. Each refusal goes straight to done, before
// perform returns, and finished is then not called. Past the checks, the outcome comes from the
// main thread callback once the queued work has ended.
void perform(const std::string& oldPath, const std::string& rawName, Stores stores, Done done, Finished finished) {
  auto& projects = stores.projects;
  const auto& list = projects.projects();
  auto project = std::find_if(list.begin(), list.end(), [&](const ProjectFolder& p) { return p.path == oldPath; });
  if (project == list.end()) return done(Failure{"Unknown project"});
  auto name = cleanName(rawName);
  if (!name) return done(Failure{invalidName});
  if (!FileIO::isDirectory(oldPath)) return done(Failure{"Project folder not found — it's offline, moved or deleted"});
  auto diskOld = diskSpelling(oldPath);
  // The new path is built beside the folder as the disk spells it, so a parent stored in another
  // letter case is corrected along with the name.
  std::string base = diskOld ? *diskOld : oldPath;
  auto child = ProjectStore::safeChildURL(*name, Paths::parent(base));
  if (!child) return done(Failure{invalidName});
  // Trailing slashes are cut so that the plain comparisons with oldPath and the other projects
  // hold.
  std::string newPath = *child;
  while (newPath.size() > 1 && newPath.back() == '/') newPath.pop_back();
  // The name is unchanged, which is a success with nothing moved; no journal entry is made.
  if (newPath == oldPath) return done(Outcome{oldPath, newPath, *name, {}, {}});
  // Asked before the move, since a list that can't be written would only force the folder back
  // again.
  if (projects.writesBlocked() || stores.compositions.writesBlocked()) return done(Failure{cantSave});
  auto folders = stores.database.folders();
  for (const auto& folder : folders)
    if (isInside(folder.path, oldPath)) return done(inLibraryFailure(folder.name));
  // The target's name is checked against library folders as well as the disk, because a library
  // folder that is offline leaves no trace there.
  for (const auto& folder : folders)
    if (isInside(folder.path, newPath)) return done(libraryAtTargetFailure(folder.name));
  if (isOccupied(newPath, oldPath)) return done(Failure{folderExists});
  for (const auto& other : list) {
    // Projects at or under the renamed folder move along with it, so they can't be in the way.
    if (isInside(other.path, oldPath)) continue;
    // Compared in lower case as well: a listed "/p/Beats" blocks a rename to "/p/beats" even if it
    // is offline.
    if (isInside(other.path, newPath) || Unicode::lowercased(other.path) == Unicode::lowercased(newPath))
      return done(Failure{"A project with that name is already in the list"});
  }
  if (SafeCopy::hasActivity(base))
    return done(Failure{"Files are still being copied into this project — try again in a moment"});

  auto rename = std::make_shared<Rename>(Rename{stores,
                                                oldPath,
                                                newPath,
                                                *name,
                                                project->name,
                                                pathSpellings(oldPath, newPath, diskOld),
                                                std::move(done),
                                                std::move(finished),
                                                0,
                                                {},
                                                {},
                                                false});
  // The capture list below is evaluated here, so identity(oldPath) describes the folder before it
  // moves.
  auto* journal = stores.journal;
  // The journal is on disk before the folder moves, and says "disk" only after it moved.
  afterStoreWrites(
      [journal, oldPath, newPath, name = *name, folder = identity(oldPath)]() -> Failure {
        MainThreadGuard::check("project folder rename");
        // If the entry can't be written the folder stays where it is, as a later start would know
        // nothing of the move.
        if (journal && journal->begin(oldPath, newPath, name, folder)) return Failure{cantSave};
        if (auto failure = renameOnDisk(oldPath, newPath)) {
          // Nothing was renamed, so the entry is withdrawn and the failure goes to done.
          if (journal) journal->removeUnfinished(oldPath, newPath).ignore(leftForTheNextStart);
          return failure;
        }
        if (journal) journal->setPhase(RenameJournal::Phase::disk, oldPath, newPath).ignore(leftForTheNextStart);
        return std::nullopt;
      },
      [rename](const Failure& failure) {
        if (gone(rename->stores)) return;
        if (failure) return rename->done(failure);
        moveStores(rename);
      });
}

// For callers that need the answer on return, which works only if the queued steps complete within
// the call. The result is shared with the callback, so an answer that comes later still has
// somewhere to go.
Expected<Outcome> performAtOnce(const std::string& oldPath, const std::string& rawName, Stores stores,
                                Finished finished) {
  auto result = std::make_shared<std::optional<Expected<Outcome>>>();
  perform(
      oldPath, rawName, stores, [result](Expected<Outcome> outcome) { *result = std::move(outcome); },
      std::move(finished));
  // This failure means only that no answer has come yet; the rename itself goes on.
  if (!*result) return Failure{"the rename is still running on the store writer's queue"};
  return std::move(**result);
}

// Decides for each open entry from what lies at its two paths whether the folder moved, and lets
// the stores follow if it did. The outcomes are returned without waiting for the list to be saved
// or the library to answer; finished runs once for each entry that moved, after both.
std::vector<Outcome> recoverInterrupted(Stores stores, std::function<void()> finished) {
  std::vector<Outcome> outcomes;
  if (!stores.journal) return outcomes;
  auto& journal = *stores.journal;
  for (const auto& entry : journal.unfinished()) {
    // A case-only rename cut between its two steps left the folder under its middle name, and the
    // stores still name the old spelling: put it back there.
    if (entry.identity && !FileIO::existsNoFollow(entry.from) && !FileIO::existsNoFollow(entry.to)) {
      const std::string parent = Paths::parent(entry.to);
      // A parent that can't be listed counts as empty, which leaves the entry open.
      for (const auto& name : FileIO::list(parent).value_or(std::vector<std::string>{})) {
        const std::string middle = Paths::join(parent, name);
        // Prefix and identity must both match, so a middle folder left by another rename is not
        // touched.
        if (name.rfind(middlePrefix, 0) == 0 && identity(middle) == entry.identity) {
          // Failing leaves neither name there, so the entry stays open for the next start.
          moveExclusively(middle, entry.from, exclusiveRename).ignore(leftForTheNextStart);
          break;
        }
      }
    }
    // A link at the old path does not count as the folder, even if it leads to one.
    bool oldThere = FileIO::isDirectory(entry.from) && !FileIO::isSymlink(entry.from);
    bool newThere = FileIO::existsNoFollow(entry.to);
    bool newFolder = newThere && FileIO::isDirectory(entry.to) && !FileIO::isSymlink(entry.to);
    if (oldThere) {
      // The old folder is there and no folder has the new name, so the move never happened and the
      // entry goes. With folders at both paths the entry stays open.
      if (!newFolder) journal.removeUnfinished(entry.from, entry.to).ignore(leftForTheNextStart);
      continue;
    }
    // Neither path holds the folder, as when its volume is not mounted; the entry waits for a
    // later start.
    if (!newFolder) continue;
    // A folder that is not the one the rename began with never came from it.
    if (entry.identity && identity(entry.to) != entry.identity) {
      journal.removeUnfinished(entry.from, entry.to).ignore(leftForTheNextStart);
      continue;
    }
    // The folder did move: sessions opened from now on replay the rename even before the library
    // has answered, as the stores below already follow it.
    if (entry.phase == RenameJournal::Phase::intent)
      journal.setPhase(RenameJournal::Phase::disk, entry.from, entry.to).ignore(leftForTheNextStart);
    auto moved = stores.projects.renameProject(entry.from, entry.to, entry.name);
    // Both results are taken before they are combined below, so a failure here does not keep the
    // mix from following.
    const bool compositionsSaved = !stores.compositions.movePaths(entry.from, entry.to).failure();
    const bool mixSaved = !stores.mix.movePaths(entry.from, entry.to).failure();
    for (const auto& [from, to] : moved) {
      stores.allowedRoots.remove(from);
      stores.allowedRoots.add(to);
    }
    // Done once the list was saved and the library has answered, both without trouble.
    struct Pending {
      int outstanding = 2;
      bool clean = true;
    };
    auto pending = std::make_shared<Pending>(Pending{2, compositionsSaved && mixSaved});
    // Both callbacks hold copies of this function but share one Pending. The first answer lowers
    // the count from 2 to 1, the second to 0, and trouble in either keeps the journal entry open.
    auto settled = [pending, journal = stores.journal, from = entry.from, to = entry.to, finished](bool clean) {
      pending->clean = pending->clean && clean;
      if (--pending->outstanding != 0) return;
      if (pending->clean) journalDone(journal, from, to);
      if (finished) finished();
    };
    stores.projects.whenSaved([settled](bool failed) { settled(!failed); });
    stores.database.movePathPrefix(entry.from, entry.to, [settled](LibraryDatabase::PathMoveResult result) {
      settled(!result.failed && result.moved == result.matched);
    });
    // The list may name the new path already, with nothing left to move; the outcome still reports
    // the folder's own pair.
    if (moved.empty()) moved.push_back({entry.from, entry.to});
    outcomes.push_back(Outcome{entry.from, entry.to, entry.name, moved, {}});
  }
  return outcomes;
}

}  // namespace ProjectRename
