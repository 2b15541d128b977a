#pragma once
// Only one instance of the application owns the user's state: whether this process may start,
// waits for the updater's predecessor or hands its files to the running instance and exits.
// The rule is pure functions of the environment, the arguments and the running instances.
#include "platform/queues/Clock.h"
#include "shell/InstanceOwner.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace InstanceGuard {

struct Decision {
  enum class Kind { proceed, waitForPredecessor, yieldTo };
  Kind kind = Kind::proceed;
  int32_t pid = 0;  // the predecessor or the instance handed over to

  static Decision proceed() { return {}; }
  static Decision waitForPredecessor(int32_t pid) { return {Kind::waitForPredecessor, pid}; }
  static Decision yieldTo(int32_t pid) { return {Kind::yieldTo, pid}; }
  bool operator==(const Decision&) const = default;
};

using Environment = std::map<std::string, std::string>;

inline constexpr double predecessorWait = 3.0;  // seconds the updater's relaunch waits
inline constexpr double yieldGrace = 2.0;       // seconds running instances get to exit first
inline constexpr double pollInterval = 0.05;
// The identifier this program registers its instances under; no other can be looked up.
inline constexpr const char* ownBundleIdentifier = "fi.quendral.tambrelix";

// "TAMBRELIX_ALLOW_MULTIPLE" trimmed of spaces and tabs (not line ends) is 1, true or yes, in
// any case.
bool allowsMultiple(const Environment& environment);
// "TAMBRELIX_RELAUNCH_FROM" trimmed of spaces and tabs, a decimal id of 1 or more.
std::optional<int32_t> relaunchPid(const Environment& environment);
// Any argument after the program path beginning "--" (a probe or a test). The launch itself does
// not ask: arguments that reached it matched no probe option, so they start the application.
bool isCLIMode(const std::vector<std::string>& arguments);
// peerPids oldest first; the own id never counts as another instance.
Decision decide(const std::vector<int32_t>& peerPids, int32_t selfPid, bool allow, bool cli,
                std::optional<int32_t> relaunch);

// The ids still alive at the deadline, polling every pollInterval with the given clock and sleep.
std::vector<int32_t> waitForExit(const std::vector<int32_t>& ids, Clock::Date until, const Clock::WallClock& now,
                                 const std::function<void(double seconds)>& sleep,
                                 const std::function<bool(int32_t)>& isAlive);
// The same on the real clock, with a real sleep and isAlive.
std::vector<int32_t> waitForExit(const std::vector<int32_t>& ids, double timeoutSeconds);
bool isAlive(int32_t pid);

// A running instance as its lock record names it.
struct Peer {
  int32_t pid = 0;
  std::string socketPath;     // empty when the owner could not listen
  std::string socketProblem;  // then why, for the launch that finds no socket
  bool operator==(const Peer&) const = default;
};
// The live instances registered under the identifier for this user's state, without the
// excluded id; none for a missing, empty or foreign identifier.
std::vector<Peer> peers(const std::optional<std::string>& bundleIdentifier, int32_t excluding);

// Where the state lock and the hand-over socket live for the current user folders.
struct Places {
  std::string lockFile;    // in the support folder
  std::string socketFile;  // in XDG_RUNTIME_DIR, named after the support folder; see below
};
// The socket in the first of these folders where its whole path fits a socket address: the
// runtime folder, the private temporary base, the private base under /tmp. When none does, the
// first; listening there then fails with the reason.
std::string socketFile(const std::string& name);
Places standardPlaces();

// The record an owner publishes in its lock file, and its reading (survives any input).
std::string record(const Peer& peer);
std::optional<Peer> parseRecord(const std::string& text);

struct LaunchOptions {
  Places places = standardPlaces();
  std::string workingFolder;  // relative file arguments resolve against it
  double grace = yieldGrace;
  double predecessorTimeout = predecessorWait;
  int32_t selfPid = 0;  // 0: this process's id
  std::function<void(const std::string&)> log;
};

struct Launch {
  // Set when this process owns the state and starts; the hand-over receiver lives in it.
  std::unique_ptr<InstanceOwner> owner;
  // Set when this process ends here: 0 after a hand-over, 1 when it failed (notice said why).
  std::optional<int> exitStatus;
  // The text for the user when the hand-over failed.
  std::string notice;
  std::string noticeTitle;
  // Set when the state folder could not be locked (it is not writable, say): the process starts
  // but must change nothing in that folder, as another process may own it. The notice for the
  // page names the folder and says that nothing can be saved.
  std::string unlockedFolder;
  std::string unlockedNotice;
};
// Runs before anything of the application is built, whatever the arguments (they matched no probe
// option): takes the state or hands over. A state folder that cannot be locked is never written:
// the launch goes on with unlockedFolder set.
Launch enforceAtLaunch(const std::vector<std::string>& arguments, const Environment& environment,
                       const LaunchOptions& options);

}  // namespace InstanceGuard
