#pragma once
// Recursive listing of a folder tree in a stable order (names sorted per folder), on the
// caller's thread. Symbolic links to folders are reported but never entered. The kind of an
// entry comes from the folder listing where the file system gives it; only entries whose kind
// it leaves open, links and files the caller wants are looked up one by one.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace DirectoryWalker {

struct Entry {
  std::string path;
  std::string name;
  bool isDirectory = false;          // a real folder (not a link to one)
  bool isRegularFile = false;        // a regular file, or a link to one
  bool isLink = false;               // a symbolic link, whatever it leads to
  std::optional<int64_t> size;       // files and links only
  std::optional<double> modifiedAt;  // content modification time, seconds since 1970; files and links only
};

struct Options {
  bool skipHidden = true;  // names beginning with "." are neither reported nor entered
  // Asked for each folder before it is entered; false keeps it closed.
  std::function<bool(const Entry&)> shouldEnter;
  // Called for each entry that cannot be read (the root included); the walk goes on.
  std::function<void(const std::string& path, int error)> onError;
  // Asked between entries; true stops the walk early.
  std::function<bool()> isCancelled;
  // Asked with the name of each entry that is not a folder; false leaves it unreported, so it
  // is never looked up. Unset, every entry is reported.
  std::function<bool(const std::string& name)> wantsFile;
};

// The call that opens a folder below an open one: openat, unless a test puts one in its place
// that fails (a folder it may not read, no descriptors left). Null restores openat.
using FolderOpener = int (*)(int dirfd, const char* name, int flags);
void setFolderOpener(FolderOpener opener);

// Calls onEntry for every entry below root (not for root itself). Returns false when the
// walk was cancelled.
bool walk(const std::string& root, const Options& options, const std::function<void(const Entry&)>& onEntry);

}  // namespace DirectoryWalker
