#pragma once
// The file-system steps of a copy that must never replace anything: an exclusive create with clone
// or in-kernel copy, the immutable and append-only flags, and a rename that never replaces.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ExclusiveCopy {

// The flags that block a rename or a removal (FS_IMMUTABLE_FL, FS_APPEND_FL).
inline constexpr unsigned immutableFlag = 0x00000010;
inline constexpr unsigned appendOnlyFlag = 0x00000020;
inline constexpr unsigned blockingFlags = immutableFlag | appendOnlyFlag;

// The inode flags of a regular file or folder (links are not followed), or none when the file
// system has none or the path cannot be opened.
std::optional<unsigned> flags(const std::string& path);
// 0 or the error number; setting the blocking flags needs CAP_LINUX_IMMUTABLE.
int setFlags(const std::string& path, unsigned value);
// Clears the blocking flags and answers the ones that were set.
unsigned dropBlockingFlags(const std::string& path);
// Sets the given blocking flags again; failures are ignored.
void restoreFlags(const std::string& path, unsigned bits);
// unlink, and when that fails for a locked file, unlocks it and tries once more. 0 or the error
// number (0 also when nothing was there).
int removeFile(const std::string& path);
// fsync of a folder, so that a rename inside it survives a crash; failures are ignored.
void syncFolder(const std::string& folder);

struct Result {
  int error = 0;         // 0 on success
  bool created = false;  // `to` was created by this call (and is left for the caller on failure)
  bool cloned = false;
};

// Copies the regular file `from` to `to`, which must not exist (O_EXCL): a copy-on-write clone
// when allowed and offered, else in-kernel copies chunk by chunk, else reads and writes. Carries
// the mode bits and extended attributes, and syncs the data. `chunkDone` is called with the bytes
// copied so far after each chunk and stops the copy (ECANCELED) by answering false.
Result copyFile(const std::string& from, const std::string& to, bool allowClone,
                const std::function<bool(int64_t copied)>& chunkDone);

// The system calls of the exclusive rename, replaceable in tests. Each answers 0 or an errno.
struct RenameCalls {
  std::function<int(const std::string&, const std::string&)> renameNoReplace;
  std::function<int(const std::string&, const std::string&)> link;
  std::function<int(const std::string&)> createExclusive;  // an empty placeholder, O_EXCL
  std::function<int(const std::string&, const std::string&)> replace;
  std::function<int(const std::string&)> unlink;
};
RenameCalls systemCalls();

enum class Renamed { moved, taken, failed };
struct RenameResult {
  Renamed outcome = Renamed::failed;
  int error = 0;
};
// Moves `from` to `to` only when nothing is at `to`. Where the file system has no exclusive rename
// a hard link stands in; without hard links the name is first claimed with an exclusive create and
// only that placeholder is replaced, so nothing another program put there is ever overwritten.
RenameResult exclusiveRename(const std::string& from, const std::string& to, const RenameCalls& calls = systemCalls());

}  // namespace ExclusiveCopy
