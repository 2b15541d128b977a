/*
 * Decides whether a missing path was deleted or went away together with its root. The device
 * number is the evidence: a root that lists empty counts as present only if it is still on the
 * device stored for it. The overloads taking a database fetch that number and ask the real file
 * system, then leave the decision to the ones taking a FileSystemView.
 */
#include "library/VanishedRoots.h"

#include "library/LibraryDatabase.h"
#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "state/PathAliases.h"

namespace LibraryScanner {

const FileSystemView& FileSystemView::real() {
  static const FileSystemView view{
      [](const std::string& p) { return FileIO::exists(p); },
      [](const std::string& p) { return FileIO::isDirectory(p); },
      [](const std::string& p) { return FileStatus::device(p); },
      [](const std::string& p) { return FileStatus::listing(p); },
  };
  return view;
}

Listing listing(const std::string& folder) { return FileStatus::listing(folder); }

// The added "/" keeps "/a/bc" from counting as under "/a/b", and the root itself from counting as
// under itself.
bool isUnderRoot(const std::string& path, const std::string& root) {
  for (const auto& spelling : PathAliases::pathAliases(root)) {
    if (path.rfind(spelling + "/", 0) == 0) return true;
  }
  return false;
}

bool rootIsGone(const std::string& root, const std::function<std::optional<int64_t>()>& storedDevice,
                const FileSystemView& fs) {
  if (!fs.exists(root) || !fs.isDirectory(root)) return true;
  auto start = fs.device(root);
  switch (fs.listing(root)) {
    case Listing::unlistable:
      return true;
    case Listing::hasEntries:
      return false;
    case Listing::empty:
      break;
  }
  // Just an empty root gets this far. If 5 was stored and the empty folder is now on device 1, the
  // root is gone.
  if (!start) return true;
  auto stored = storedDevice();
  if (!stored) return true;
  // Asked a second time, so that a volume changing during the listing or the lookup is noticed.
  auto again = fs.device(root);
  if (!again || *stored != *start) return true;
  return *again != *start;
}

bool rootIsGone(const std::string& root, LibraryDatabase& database) {
  return rootIsGone(
      root, [&] { return database.folderDevice(root); }, FileSystemView::real());
}

bool emptiedOnSameVolume(const std::string& root, std::optional<int64_t> devBefore, std::optional<int64_t> storedDevice,
                         const FileSystemView& fs) {
  // An unknown device proves nothing, so the answer is false unless all three numbers are known
  // and equal.
  if (!devBefore || !storedDevice) return false;
  auto now = fs.device(root);
  if (!now) return false;
  return *devBefore == *now && *devBefore == *storedDevice;
}

bool emptiedOnSameVolume(const std::string& root, std::optional<int64_t> devBefore, LibraryDatabase& database) {
  if (!devBefore) return false;
  return emptiedOnSameVolume(root, devBefore, database.folderDevice(root), FileSystemView::real());
}

std::vector<std::string> unreachableRootPrefixes(LibraryDatabase& database) {
  std::vector<std::string> prefixes;
  for (const auto& folder : database.folders()) {
    if (!rootIsGone(folder.path, database)) continue;
    for (const auto& spelling : PathAliases::pathAliases(folder.path)) prefixes.push_back(spelling + "/");
  }
  return prefixes;
}

bool vanishedWithRoot(const std::string& path, const std::vector<std::string>& libraryRoots,
                      const std::function<bool(const std::string&)>& rootGone, const FileSystemView& fs) {
  if (fs.exists(path)) return false;
  std::vector<std::string> containing;
  for (const auto& root : libraryRoots) {
    if (isUnderRoot(path, root)) containing.push_back(root);
  }
  // Outside every root, the parent folder stands in for the root: if it is still there, the file
  // alone was removed.
  if (containing.empty()) {
    std::string parent = Paths::parent(path);
    return !(fs.exists(parent) && fs.isDirectory(parent));
  }
  // Roots may be nested; one gone root among those containing the path is enough.
  for (const auto& root : containing) {
    if (rootGone(root)) return true;
  }
  return false;
}

// With "/a" present and "/a/b" missing, "/a/b/c/d" gives "/a/b".
std::string highestMissingAncestor(const std::string& path, const FileSystemView& fs) {
  if (fs.exists(path)) return path;
  std::string current = path;
  while (true) {
    std::string parent = Paths::parent(current);
    if (parent.empty() || parent == "." || parent == "/" || parent == current) return current;
    if (fs.exists(parent)) return current;
    current = parent;
  }
}

}  // namespace LibraryScanner
