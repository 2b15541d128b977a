#pragma once
// Small file operations with explicit errors. Writes that replace a file are atomic:
// temporary file in the same folder, fsync, rename, fsync of the folder. Nothing below a folder
// fenced off for this run (WriteFence) is changed: such a change fails.
#include "platform/files/Failure.h"

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace FileIO {

// File operations report the one failure type of the system.
using Failure = ::Failure;

bool exists(const std::string& path);  // follows a final symlink
bool existsNoFollow(const std::string& path);
bool isDirectory(const std::string& path);  // follows a final symlink
bool isRegularFile(const std::string& path);
bool isSymlink(const std::string& path);
// Size in bytes, or none when the attributes cannot be read.
std::optional<int64_t> size(const std::string& path);
// Modification time in seconds since 1970 (sub-second precision), or none.
std::optional<double> modificationTime(const std::string& path);

// The whole content of a regular file; a FIFO, device or folder is refused, never waited on.
std::optional<std::string> read(const std::string& path, std::string* error = nullptr);

// open(2) for a path of any length: one longer than the kernel takes at once is opened folder
// by folder with openat. `mode` applies when O_CREAT makes the file. -1 with errno on failure.
int openPath(const std::string& path, int flags, unsigned mode = 0644);
// Opens a regular file (a final symlink followed) for reading, without blocking on a FIFO or a
// device: anything that is not a regular file is refused. The descriptor is close-on-exec and
// reads block as usual. -1 with the reason in *error on failure.
int openRegularFile(const std::string& path, std::string* error = nullptr);
Failure writeAtomically(const std::string& path, const std::string& bytes);
// Pretty-printed (two-space indent) JSON, atomically.
Failure writeJsonAtomically(const std::string& path, const nlohmann::json& value);

// Removes the hidden temporaries that interrupted atomic writes of `path` left beside it, never
// one this process is writing now. Returns how many were removed.
int removeStaleTemporaries(const std::string& path);
// The same for every file in folder whose name starts with namePrefix (dated copies, say).
int removeStaleTemporariesStartingWith(const std::string& folder, const std::string& namePrefix);

// Plain copy of a regular file that never replaces an existing destination.
Failure copyFile(const std::string& from, const std::string& to);
// A copy of from put at to in one step: written beside it under a temporary name, synced, then
// renamed over it, so to holds either what it held before or the whole copy, never neither.
Failure replaceWithCopy(const std::string& from, const std::string& to);
Failure createDirectories(const std::string& path, unsigned mode = 0755);
Failure removeFile(const std::string& path);  // any length
// Renames without ever replacing an existing destination (EEXIST when it exists); paths of any
// length.
Failure renameNoReplace(const std::string& from, const std::string& to);
// rename(2) that replaces an existing destination, for paths of any length.
Failure renameReplacing(const std::string& from, const std::string& to);
// Sets the modification (and access) time, in seconds since 1970; a final symlink is not followed.
Failure setModificationTime(const std::string& path, double secondsSince1970);

// Removes a file or a whole folder tree. A symbolic link is removed as a link: nothing it
// points to is ever touched.
Failure removeTree(const std::string& path);
// Removes everything inside a folder (the folder stays), with the same rule for links.
Failure emptyFolder(const std::string& path);

// Names in a folder (not recursive, without "." and ".."), or none when it cannot be listed.
std::optional<std::vector<std::string>> list(const std::string& folder);

}  // namespace FileIO
