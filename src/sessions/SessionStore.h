#pragma once
// Writing session files: atomically, after a dated copy of the file being replaced (once per file
// per run), and reading one back with its newest complete copy as the fallback.
#include "platform/files/FileIO.h"
#include "platform/queues/Clock.h"
#include "sessions/Session.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace SessionStore {

// "session-backups" in the support folder.
std::string sessionBackupDirectory();

// Stamps savedAt with now and writes the file in one step, so it holds either the old or the new
// session. With backupExisting the file being replaced is copied first; a failed copy does not
// stop the save. A session larger than Session::largestFile() is not written. The error text, or
// none on success.
FileIO::Failure save(const Session& session, const std::string& path, bool backupExisting,
                     Clock::Date now = Clock::now());

// Removes what writes of the file cut short by a crash or a kill left: its temporaries beside it
// and those of its dated copies, never one this process is writing. Any thread.
void sweepTemporaries(const std::string& path);

// A copy of the file at path made before it is replaced, or none when there is no file, it was
// already copied (or tried) in this run, or the copy failed. backupDirectory none: beside the
// file for "template.tambrelix", else sessionBackupDirectory() with a prefix of the path's hash.
std::optional<std::string> backupBeforeReplace(const std::string& path,
                                               const std::optional<std::string>& backupDirectory, Clock::Date now);

// Forgets which files were copied in this run, so a probe can see the first copy again.
void resetBackupsForProbe();

// Deletes all but the `keep` newest copies whose name is prefix followed by a digit (DatedCopies).
void pruneBackups(const std::string& folder, const std::string& prefix, size_t keep);

// The 32-bit FNV-1a hash of the bytes.
uint32_t fnv1a(std::string_view bytes);

// Where the copies of the file at path go and the start of their names ("" or "%08x-").
struct BackupPlace {
  std::string folder;
  std::string prefix;
};
BackupPlace backupPlace(const std::string& path, const std::optional<std::string>& backupDirectory);

struct Loaded {
  Session session;
  std::string from;  // the session file or the backup read
};
// The session at path, or when that does not read, the newest copy of it that does (copies of
// the same kind compare by age, DatedCopies). None when neither reads.
std::optional<Loaded> loadNewestComplete(const std::string& path,
                                         const std::optional<std::string>& backupDirectory = std::nullopt);

}  // namespace SessionStore
