#pragma once
// The allow-list of folders that paths sent by the page must lie in, and the application's one
// containment rule. Paths are compared as the file system resolves them (symbolic links
// followed), so a link inside a root cannot lead out of it. Any thread.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class AllowedRoots {
 public:
  // Keeps the folder in standardised form; a folder already listed is not added again, nor one
  // too broad to be a root (RootPolicy::isTooBroad).
  void add(const std::string& folder);
  // The folders add would keep, in the form it keeps them: each asks the disk, so a list is
  // worked out off the main thread and handed to addAdmitted there. Any thread.
  static std::vector<std::string> admissible(const std::vector<std::string>& folders);
  void addAdmitted(const std::vector<std::string>& standardized);
  bool isAllowed(const std::string& path) const;
  // Removes every root naming the same folder (same standardised text or same real folder).
  void remove(const std::string& folder);
  std::vector<std::string> roots() const;

  // True when path is root or lies inside it, both resolved through the file system first. A path
  // that cannot be resolved (relative, a dangling link, a loop) is inside nothing.
  static bool isPath(const std::string& path, const std::string& root);
  // The same on paths already resolved: equal, or path begins with root followed by "/".
  // Byte-exact: on Linux differently normalised names are different files.
  static bool isResolvedPathInside(const std::string& path, const std::string& root);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> roots_;
};
