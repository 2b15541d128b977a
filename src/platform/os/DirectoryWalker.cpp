#include "platform/os/DirectoryWalker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace DirectoryWalker {
namespace {

std::optional<std::vector<std::string>> readNames(const std::string& folder, int* error) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    *error = errno;
    return std::nullopt;
  }
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
    errno = 0;
  }
  *error = errno;
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

bool walkFolder(const std::string& folder, const Options& options,
                const std::function<void(const Entry&)>& onEntry) {
  int error = 0;
  auto names = readNames(folder, &error);
  if (!names) {
    if (options.onError) options.onError(folder, error);
    return true;
  }
  if (error != 0 && options.onError) options.onError(folder, error);
  for (const auto& name : *names) {
    if (options.isCancelled && options.isCancelled()) return false;
    if (options.skipHidden && name[0] == '.') continue;
    Entry entry;
    entry.name = name;
    entry.path = folder == "/" ? "/" + name : folder + "/" + name;
    struct stat own;
    if (::lstat(entry.path.c_str(), &own) != 0) {
      if (options.onError) options.onError(entry.path, errno);
      continue;
    }
    struct stat target = own;
    if (S_ISLNK(own.st_mode) && ::stat(entry.path.c_str(), &target) != 0) target = own;
    entry.isDirectory = S_ISDIR(own.st_mode);
    entry.isRegularFile = S_ISREG(target.st_mode);
    entry.size = int64_t(target.st_size);
    entry.modifiedAt = double(target.st_mtim.tv_sec) + double(target.st_mtim.tv_nsec) * 1e-9;
    onEntry(entry);
    if (entry.isDirectory && (!options.shouldEnter || options.shouldEnter(entry))) {
      if (!walkFolder(entry.path, options, onEntry)) return false;
    }
  }
  return true;
}

}  // namespace

bool walk(const std::string& root, const Options& options,
          const std::function<void(const Entry&)>& onEntry) {
  std::string start = root;
  while (start.size() > 1 && start.back() == '/') start.pop_back();
  return walkFolder(start, options, onEntry);
}

}  // namespace DirectoryWalker
