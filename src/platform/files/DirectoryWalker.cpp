/*
 * Walks a folder tree depth first and hands each entry to a callback. walk opens the root, and
 * walkFolder reads and sorts a folder's names, reports each entry, then opens a subfolder relative
 * to its parent's descriptor and calls itself on it. Read failures go to onError and do not end
 * the walk; only isCancelled makes the result false, which is passed up through each level. A
 * descriptor stays open for each level of depth.
 */
#include "platform/files/DirectoryWalker.h"

#include "platform/files/FileIO.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace DirectoryWalker {
namespace {

// Atomic, so it can be replaced while another thread walks; null stands for openat.
std::atomic<FolderOpener> folderOpener{nullptr};

int openFolder(int dirfd, const char* name, int flags) {
  FolderOpener opener = folderOpener.load();
  return opener ? opener(dirfd, name, flags) : ::openat(dirfd, name, flags);
}

struct Listed {
  std::string name;
  unsigned char type = DT_UNKNOWN;
};

// Folders are opened relative to their parent's descriptor, so no path is ever too long to
// walk: the kernel sees one name at a time.
std::optional<std::vector<Listed>> readNames(int dirfd, int* error) {
  // closedir closes the descriptor it was given, so it gets a duplicate; the caller still needs
  // dirfd for fstatat and for opening subfolders.
  int own = ::dup(dirfd);
  DIR* dir = own < 0 ? nullptr : ::fdopendir(own);
  if (!dir) {
    *error = errno;
    if (own >= 0) ::close(own);
    return std::nullopt;
  }
  std::vector<Listed> names;
  // readdir returns null both at the end and on failure; only errno tells them apart, so it is
  // cleared before each call.
  errno = 0;
  while (struct dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) names.push_back({name, entry->d_type});
    errno = 0;
  }
  *error = errno;
  ::closedir(dir);
  std::sort(names.begin(), names.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });
  // After a failure midway the names read so far are returned, with the reason in *error.
  return names;
}

bool walkFolder(int dirfd, const std::string& folder, const Options& options,
                const std::function<void(const Entry&)>& onEntry) {
  int error = 0;
  auto names = readNames(dirfd, &error);
  if (!names) {
    if (options.onError) options.onError(folder, error);
    // An unreadable folder is not a cancel, so the parent goes on with its next name.
    return true;
  }
  if (error != 0 && options.onError) options.onError(folder, error);
  // One entry for the whole folder: its strings keep their room from name to name.
  Entry entry;
  for (const auto& listed : *names) {
    if (options.isCancelled && options.isCancelled()) return false;
    const std::string& name = listed.name;
    if (options.skipHidden && name[0] == '.') continue;
    // A file the caller does not want is passed over unread when the listing names its kind.
    const bool kindKnown = listed.type != DT_UNKNOWN;
    // Decided before any stat call, which saves one lookup for each unwanted file.
    if (kindKnown && listed.type != DT_DIR && options.wantsFile && !options.wantsFile(name)) continue;
    entry.name = name;
    entry.path.assign(folder);
    // The root already ends in a slash: "/" and "etc" give "/etc", not "//etc".
    if (folder != "/") entry.path += '/';
    entry.path += name;
    entry.isDirectory = entry.isRegularFile = entry.isLink = false;
    entry.size.reset();
    entry.modifiedAt.reset();
    if (listed.type == DT_DIR) {
      entry.isDirectory = true;
    } else {
      struct stat own;
      if (::fstatat(dirfd, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) {
        if (options.onError) options.onError(entry.path, errno);
        continue;
      }
      entry.isDirectory = S_ISDIR(own.st_mode);
      if (!entry.isDirectory) {
        // The listing left the kind open, so wantsFile could not be asked until the lookup showed
        // this is no folder.
        if (!kindKnown && options.wantsFile && !options.wantsFile(name)) continue;
        struct stat target = own;
        // Size, time and kind come from a link's target; a link that leads nowhere is described by
        // its own data.
        if (S_ISLNK(own.st_mode) && ::fstatat(dirfd, name.c_str(), &target, 0) != 0) target = own;
        entry.isRegularFile = S_ISREG(target.st_mode);
        entry.isLink = S_ISLNK(own.st_mode);
        entry.size = int64_t(target.st_size);
        entry.modifiedAt = double(target.st_mtim.tv_sec) + double(target.st_mtim.tv_nsec) * 1e-9;
      }
    }
    onEntry(entry);
    if (entry.isDirectory && (!options.shouldEnter || options.shouldEnter(entry))) {
      // O_NOFOLLOW makes the open fail if the folder was replaced by a link after it was listed,
      // so the walk does not leave the tree.
      int child = openFolder(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        if (options.onError) options.onError(entry.path, errno);
        continue;
      }
      bool goOn = walkFolder(child, entry.path, options, onEntry);
      ::close(child);
      if (!goOn) return false;
    }
  }
  return true;
}

}  // namespace

void setFolderOpener(FolderOpener opener) { folderOpener.store(opener); }

bool walk(const std::string& root, const Options& options, const std::function<void(const Entry&)>& onEntry) {
  // Trailing slashes are dropped so that joined paths have single ones: "/a//" becomes "/a", while
  // "/" stays.
  std::string start = root;
  while (start.size() > 1 && start.back() == '/') start.pop_back();
  // Without O_NOFOLLOW here, a root that is itself a link to a folder is walked.
  int dirfd = FileIO::openPath(start, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) {
    if (options.onError) options.onError(start, errno);
    return true;
  }
  bool completed = walkFolder(dirfd, start, options, onEntry);
  ::close(dirfd);
  return completed;
}

}  // namespace DirectoryWalker
