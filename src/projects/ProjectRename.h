#pragma once
// Renaming a project folder as one journaled transaction: the checks, the rename on disk that
// never replaces anything, the stored paths that follow it, and the finishing of renames a crash
// cut short. Asked on the main thread; the journal, the folder's move and its undo run on the store
// writer's queue, after the store writes asked for before them.
#include "compose/CompositionStore.h"
#include "compose/MixStore.h"
#include "library/LibraryDatabase.h"
#include "platform/files/Expected.h"
#include "platform/files/Failure.h"
#include "projects/ProjectStore.h"
#include "projects/RenameJournal.h"
#include "state/AllowedRoots.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ProjectRename {

using PathPairs = std::vector<std::pair<std::string, std::string>>;

struct Outcome {
  std::string oldPath;
  std::string newPath;
  std::string name;
  PathPairs moved;
  std::vector<std::string> warnings;
};

// The refusals whose words depend on what was found; tests and probes compare against them.
Failure systemFailure(int errorNumber);
Failure inLibraryFailure(const std::string& folderName);
Failure libraryAtTargetFailure(const std::string& folderName);

// (from, to) -> 0 or an error number.
using Exclusive = std::function<int(const std::string&, const std::string&)>;

// The stores a rename moves paths in.
struct Stores {
  ProjectStore& projects;
  CompositionStore& compositions;
  MixStore& mix;
  AllowedRoots& allowedRoots;
  LibraryDatabase& database;
  RenameJournal* journal = nullptr;
  // Whoever owns the stores: a rename whose owner went meanwhile stops where it is and answers nothing.
  std::optional<std::weak_ptr<void>> owner = std::nullopt;
};

// The trimmed name, or none when it is empty, starts with ".", holds "/" or ":", is over 255
// UTF-8 bytes or holds a control or format character.
std::optional<std::string> cleanName(const std::string& raw);
// What the spelling of a path is read from: a folder's entry names, and the device and inode an
// existing path names (none when nothing is there).
struct DiskView {
  std::function<std::optional<std::vector<std::string>>(const std::string& folder)> names;
  std::function<std::optional<RenameJournal::Identity>(const std::string& path)> identity;
};
DiskView realDisk();
// The stored spelling of every component of an existing absolute path, when any of them differs
// from it only in letter case; none when the path is spelled as stored or cannot be read.
std::optional<std::string> diskSpelling(const std::string& path, const DiskView& disk = realDisk());
// Something exists at path that is not the same object as besides.
bool isOccupied(const std::string& path, const std::string& besides);
PathPairs pathSpellings(const std::string& oldPath, const std::string& newPath,
                        const std::optional<std::string>& diskOld);
// The folder's device and inode, or none when nothing is there.
std::optional<RenameJournal::Identity> identity(const std::string& path);

// renameat2 with RENAME_NOREPLACE.
int exclusiveRename(const std::string& from, const std::string& to);
// Renames without ever replacing anything. A case-only rename of one folder goes through a free
// temporary name; a volume without exclusive renames gets the name claimed with an empty folder
// of our own first.
Failure renameOnDisk(const std::string& from, const std::string& to, const Exclusive& exclusive = exclusiveRename);

using Done = std::function<void(Expected<Outcome>)>;
using Finished = std::function<void(std::vector<std::string>)>;

// The whole rename; done gets its outcome on the main thread once the project list was saved (or
// the rename undone). finished then gets the warnings once the library has answered for every
// moved prefix.
void perform(const std::string& oldPath, const std::string& rawName, Stores stores, Done done,
             Finished finished = nullptr);
// The same for a store writer that writes at once (no background runner): the outcome as returned.
Expected<Outcome> performAtOnce(const std::string& oldPath, const std::string& rawName, Stores stores,
                                Finished finished = nullptr);

// Finishes or drops the journal's unfinished renames; the outcomes of those it finished.
std::vector<Outcome> recoverInterrupted(Stores stores, std::function<void()> finished = nullptr);

}  // namespace ProjectRename
