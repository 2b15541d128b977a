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
  struct SessionRootStatus {
    enum class Kind { usable, offline, rejected };
    Kind kind = Kind::usable;
    std::string message;
    bool operator==(const SessionRootStatus&) const = default;
  };

  // Keeps the folder in standardised form; a folder already listed is not added again, nor one
  // too broad to be a root (isTooBroad, on the user's own folders).
  void add(const std::string& folder);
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

  // Whether a folder stored in a session or the library may serve as a root.
  static SessionRootStatus sessionRootStatus(const std::string& folder);

  // A root that would open too much to the page: the file system, a mount parent, a system
  // folder, the home folder or any folder above it, the home folder's "Library", or a folder
  // holding or inside one of the application's own folders. All paths absolute and standardised.
  static bool isTooBroad(const std::string& folder, const std::string& home,
                         const std::vector<std::string>& ownFolders);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> roots_;
};
