#pragma once
// Whether a folder may serve as a root the page can reach: usable, offline (nothing there now,
// say an unplugged disk) or refused. The one rule for stored library folders and projects,
// session files, chosen folders and the offline re-checks. A folder named by a session file or
// any stored list can come from anyone, so beyond folders too broad to open it may not name the
// user's hidden folders (keys, browser profiles) or the system's own trees.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace RootPolicy {

struct Status {
  enum class Kind { usable, offline, rejected };
  Kind kind = Kind::usable;
  std::string message;
  bool operator==(const Status&) const = default;
};
using StatusOf = std::function<Status(const std::string& path)>;

// What the file system says about the candidate folder.
struct Facts {
  std::optional<std::string> resolved;  // the path with every link followed, when it resolves
  bool exists = false;                  // the final link followed
  bool isDirectory = false;
  bool sharedScratch = false;  // world-writable with the sticky bit (/tmp and its kind)
};

// The user's folders, each standardised and, when it differs, as the file system resolves it.
struct Places {
  std::vector<std::string> homes;
  std::vector<std::string> ownFolders;  // the application's support and settings folders
};

// The decision on facts already gathered. First match wins: not absolute; too broad or private
// or system; nothing there (offline); a folder (usable); anything else.
Status decide(const std::string& folder, const Facts& facts, const Places& places);

// decide() on what the system says now. Touches the file system; any thread.
Status status(const std::string& folder);

// Only the too-broad part of the rule, for roots the application adds itself (its render and
// cache folders may lie in hidden folders).
bool isTooBroad(const std::string& folder, const Facts& facts, const Places& places);

Facts factsOf(const std::string& folder);
Places places();

// A root that would open too much to the page: the file system, a mount parent, a system
// folder, the home folder or any folder above it, the home folder's "Library", or a folder
// holding or inside one of the application's own folders. All paths absolute and standardised.
bool isTooBroadPath(const std::string& folder, const std::string& home, const std::vector<std::string>& ownFolders);
// A hidden folder of the user's or one of the system's trees; same form of paths.
bool isPrivateOrSystem(const std::string& folder, const std::string& home);

}  // namespace RootPolicy
