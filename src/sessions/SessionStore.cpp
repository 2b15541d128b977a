/*
 * Replaces session files whole, keeps a few dated copies of what was replaced, and falls back to
 * those copies when a file does not read. Saving encodes and checks the session before it touches
 * the disk, then copies the old file, writes the new one and sweeps leftovers. Copying, sweeping
 * and falling back build names from the same place and kind texts, so a change to either hides the
 * copies already made.
 */
#include "sessions/SessionStore.h"

#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/queues/Log.h"
#include "platform/queues/TimeStamp.h"
#include "state/DatedCopies.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>
#include <vector>

namespace SessionStore {
namespace {

// This text also begins the unreadable kind. Pruning still keeps the two apart, because it takes
// only names with a digit right after the prefix.
const char* const readableKind = ".bak-";
const char* const unreadableKind = ".bak-unreadable-";
constexpr size_t keptPerKind = 3;

std::mutex backupLock;
// Callers hold backupLock.
std::set<std::string>& backedUpThisRun() {
  static std::set<std::string> paths;
  return paths;
}

// Asking also marks the path, under one lock, so of two threads only one hears true. A copy that
// fails afterwards is not tried again in this run.
bool firstBackupThisRun(const std::string& standardPath) {
  std::lock_guard lock(backupLock);
  return backedUpThisRun().insert(standardPath).second;
}

bool firstSaveThisRun(const std::string& standardPath) {
  static std::set<std::string> saved;
  std::lock_guard lock(backupLock);
  return saved.insert(standardPath).second;
}

}  // namespace

std::string sessionBackupDirectory() { return Paths::join(Folders::supportFolder(), "session-backups"); }

uint32_t fnv1a(std::string_view bytes) {
  uint32_t hash = 2166136261u;
  for (char byte : bytes) {
    // Without the cast, a byte above 127 could be sign-extended where char is signed and change
    // the upper bits of the hash.
    hash ^= static_cast<unsigned char>(byte);
    hash *= 16777619u;
  }
  return hash;
}

BackupPlace backupPlace(const std::string& path, const std::optional<std::string>& backupDirectory) {
  if (backupDirectory) return {*backupDirectory, ""};
  if (Paths::lastComponent(path) == "template.tambrelix") return {Paths::parent(path), ""};
  // Files with the same name from different folders share one backup folder, and the hash of the
  // path tells their copies apart. Eight hex digits, the dash and the closing null take 10 of the
  // 16 bytes.
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%08x-", fnv1a(Paths::standardized(path)));
  return {sessionBackupDirectory(), prefix};
}

FileIO::Failure save(const Session& session, const std::string& path, bool backupExisting, Clock::Date now) {
  Session stamped = session;
  stamped.savedAt = TimeStamp::secondsSince1970(now);
  auto bytes = stamped.encoded();
  if (!bytes) return std::string("the session holds a value JSON cannot carry");
  // Never a file the reader refuses: the old one stays instead.
  if (static_cast<int64_t>(bytes->size()) > Session::largestFile())
    return "the session is larger than " + Session::sizeText(Session::largestFile()) +
           ", the most a session file holds";
  // Comes after the checks above, so a session that is refused does not use up the file's one copy
  // of the run.
  if (backupExisting) backupBeforeReplace(path, std::nullopt, now);
  auto failure = FileIO::writeAtomically(path, *bytes);
  // A file saved without having been opened in this run, looked at once a run.
  if (!failure && firstSaveThisRun(Paths::standardized(path))) sweepTemporaries(path);
  return failure;
}

void sweepTemporaries(const std::string& path) {
  FileIO::removeStaleTemporaries(path);
  const BackupPlace place = backupPlace(path, std::nullopt);
  // The prefix stops before the date and covers the temporaries of both kinds.
  FileIO::removeStaleTemporariesStartingWith(place.folder, place.prefix + Paths::lastComponent(path) + readableKind);
}

std::optional<std::string> backupBeforeReplace(const std::string& path,
                                               const std::optional<std::string>& backupDirectory, Clock::Date now) {
  if (!FileIO::exists(path)) return std::nullopt;
  // Asked only once the file exists: a save that creates the file leaves the turn unused, and the
  // next save with backup copies what the first one wrote.
  if (!firstBackupThisRun(Paths::standardized(path))) return std::nullopt;
  const bool readable = Session::load(path).has_value();
  const BackupPlace place = backupPlace(path, backupDirectory);
  const std::string kindPrefix = place.prefix + Paths::lastComponent(path) + (readable ? readableKind : unreadableKind);
  auto logFailure = [&](const std::string& error) {
    Log::write("TAMBRELIX: session backup of " + path + " failed: " + error);
  };
  if (auto failure = FileIO::createDirectories(place.folder)) {
    logFailure(*failure);
    return std::nullopt;
  }
  const std::string copy = DatedCopies::firstFree(Paths::join(place.folder, kindPrefix + TimeStamp::stamp(now)));
  // Copied under a temporary name and renamed, so a copy under its own name is always whole.
  if (auto failure = FileIO::replaceWithCopy(path, copy)) {
    logFailure(*failure);
    return std::nullopt;
  }
  // Prunes only copies of this file and kind. A failure here is logged, but the copy exists and is
  // still returned.
  if (auto failure = DatedCopies::dateAndPrune(copy, kindPrefix, TimeStamp::secondsSince1970(now), keptPerKind))
    logFailure("the copy could not be dated: " + *failure);
  return copy;
}

void resetBackupsForProbe() {
  std::lock_guard lock(backupLock);
  backedUpThisRun().clear();
}

void pruneBackups(const std::string& folder, const std::string& prefix, size_t keep) {
  DatedCopies::prune(folder, prefix, keep);
}

std::optional<Loaded> loadNewestComplete(const std::string& path, const std::optional<std::string>& backupDirectory) {
  if (auto session = Session::load(path)) return Loaded{std::move(*session), path};
  const BackupPlace place = backupPlace(path, backupDirectory);
  // Copies that read when they were made come first, newest to oldest, so an older one of these
  // wins over a newer copy of the unreadable kind.
  for (const char* kind : {readableKind, unreadableKind}) {
    auto copies = DatedCopies::inFolder(place.folder, place.prefix + Paths::lastComponent(path) + kind);
    for (auto entry = copies.rbegin(); entry != copies.rend(); ++entry) {
      const std::string copy = Paths::join(place.folder, entry->name);
      if (auto session = Session::load(copy)) return Loaded{std::move(*session), copy};
    }
  }
  return std::nullopt;
}

}  // namespace SessionStore
