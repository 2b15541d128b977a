#pragma once
// Whether a folder may serve as a root the page can reach: usable, offline (nothing there now,
// say an unplugged disk) or refused. The one rule for chosen folders, the stored library folders,
// projects and locations, session files and the offline re-checks. What is refused depends on who
// names the folder: the user may pick any folder but those too broad to open and the private
// places of keys and browser profiles; a session file can come from anyone, so it may not name
// the home folder's hidden folders or the system's trees either.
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

// The user: a folder chosen in a panel, or one of the application's own stored lists and
// locations. A session file: any folder a session names.
enum class Namer { user, sessionFile };

inline constexpr const char* notAbsoluteMessage = "not an absolute file path";
inline constexpr const char* tooBroadMessage = "too broad a root";
inline constexpr const char* privateMessage = "a private folder of keys, passwords or a browser profile";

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

// Why the folder can never be a root, whatever is there now: not absolute, too broad, private,
// or (named by a session file) hidden or a system tree. None when it may be one.
std::optional<std::string> refusal(const std::string& folder, const Facts& facts, const Places& places, Namer namer);
// First match wins: the refusal; nothing there (offline); a folder (usable); anything else.
Status decide(const std::string& folder, const Facts& facts, const Places& places, Namer namer);

// decide() on what the system says now. Touch the file system; any thread.
Status status(const std::string& folder);                       // named by the user
Status sessionFileStatus(const std::string& folder);            // named by a session file
std::optional<std::string> refusal(const std::string& folder);  // named by the user
// status() or sessionFileStatus() for a batch of folders: the user's places are resolved once, when
// it is made, not again for every folder.
StatusOf statusesNamedBy(Namer namer);

// Only the too-broad part of the rule, for roots the application adds itself (its render and
// cache folders may lie in hidden folders).
bool isTooBroad(const std::string& folder, const Facts& facts, const Places& places);

Facts factsOf(const std::string& folder);
Places places();

// A root that would open too much to the page: the file system, a mount parent, the home folder
// or any folder above it, the home folder's "Library", a kernel file system (/proc, /sys, /dev),
// or a folder holding or inside one of the application's own folders. All paths absolute and
// standardised.
bool isTooBroadPath(const std::string& folder, const std::string& home, const std::vector<std::string>& ownFolders);
// Inside, or holding, one of the home folder's places of keys, key rings, passwords or browser
// profiles; same form of paths.
bool isPrivate(const std::string& folder, const std::string& home);
// A hidden folder of the home folder, or one of the system's trees; same form of paths.
bool isHiddenOrSystem(const std::string& folder, const std::string& home);

}  // namespace RootPolicy
