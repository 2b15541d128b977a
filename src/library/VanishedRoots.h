#pragma once
// Rules for library roots that may have vanished (an unplugged disk, a bare mount point, a
// folder without permission): a missing file under a present root was deleted, one under a
// gone root waits for its disk. The decisions take a FileSystemView so tests can fake stat.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/FileStatus.h"

class LibraryDatabase;

namespace LibraryScanner {

using Listing = FileStatus::Listing;

// The file-system questions the rules ask; real() answers them from the system.
struct FileSystemView {
  std::function<bool(const std::string&)> exists;
  std::function<bool(const std::string&)> isDirectory;
  std::function<std::optional<int64_t>(const std::string&)> device;
  std::function<Listing(const std::string&)> listing;

  static const FileSystemView& real();
};

Listing listing(const std::string& folder);

// True when `path` lies strictly below `root` in one of the root's spellings.
bool isUnderRoot(const std::string& path, const std::string& root);

// A root is gone when it is missing or not a folder, cannot be listed, or lists empty without
// proof that it is the folder that was scanned (same device now as the stored one).
bool rootIsGone(const std::string& root, const std::function<std::optional<int64_t>()>& storedDevice,
                const FileSystemView& fs);
bool rootIsGone(const std::string& root, LibraryDatabase& database);

bool emptiedOnSameVolume(const std::string& root, std::optional<int64_t> devBefore, std::optional<int64_t> storedDevice,
                         const FileSystemView& fs);
bool emptiedOnSameVolume(const std::string& root, std::optional<int64_t> devBefore, LibraryDatabase& database);

// Every spelling of every gone root, each followed by "/".
std::vector<std::string> unreachableRootPrefixes(LibraryDatabase& database);

bool vanishedWithRoot(const std::string& path, const std::vector<std::string>& libraryRoots,
                      const std::function<bool(const std::string&)>& rootGone,
                      const FileSystemView& fs = FileSystemView::real());

// The topmost missing folder on the way up from a missing path; never "/" and never past an
// existing folder. An existing path is its own answer.
std::string highestMissingAncestor(const std::string& path, const FileSystemView& fs = FileSystemView::real());

}  // namespace LibraryScanner
