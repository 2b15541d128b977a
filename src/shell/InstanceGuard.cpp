/*
 * Decides at launch whether this process owns the state folder, and otherwise hands its files to
 * the process that does. enforceAtLaunch first tries the lock; if that is taken, it reads the
 * owner's record from the lock file, lets decide choose between waiting and yielding, gives the
 * owner time to exit and finally sends a request over the owner's socket. The lock is tried again
 * along the way and after a failed request, since the owner may end meanwhile. The result carries
 * an owner, an exit status, or neither when the folder can't be locked.
 */
#include "shell/InstanceGuard.h"

#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/files/StateLock.h"
#include "platform/formats/KeyedHash.h"
#include "platform/processes/LocalSocketClient.h"
#include "platform/processes/LocalSocketServer.h"
#include "platform/processes/ProcessTable.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>

namespace InstanceGuard {
namespace {

std::string trimSpacesAndTabs(const std::string& text) {
  auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::optional<std::string> value(const Environment& environment, const std::string& key) {
  auto found = environment.find(key);
  if (found == environment.end()) return std::nullopt;
  return found->second;
}

// A decimal signed 32-bit number: an optional sign, then digits only.
std::optional<int64_t> parseInt32(const std::string& text) {
  // i skips an optional sign; empty text or a lone sign leaves no digits and is refused.
  size_t i = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
  if (i == text.size()) return std::nullopt;
  int64_t number = 0;
  for (size_t k = i; k < text.size(); ++k) {
    if (!std::isdigit(static_cast<unsigned char>(text[k]))) return std::nullopt;
    number = number * 10 + (text[k] - '0');
    // One above INT32_MAX passes here because "-2147483648" is valid; the check after the sign
    // refuses 2147483648 itself. Stopping inside the loop keeps a long run of digits from
    // overflowing number.
    if (number > int64_t(INT32_MAX) + 1) return std::nullopt;
  }
  if (text[0] == '-') number = -number;
  if (number > INT32_MAX || number < INT32_MIN) return std::nullopt;
  return number;
}

void sleepSeconds(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

}  // namespace

bool allowsMultiple(const Environment& environment) {
  auto raw = value(environment, "TAMBRELIX_ALLOW_MULTIPLE");
  if (!raw) return false;
  std::string text = trimSpacesAndTabs(*raw);
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text == "1" || text == "true" || text == "yes";
}

std::optional<int32_t> relaunchPid(const Environment& environment) {
  auto raw = value(environment, "TAMBRELIX_RELAUNCH_FROM");
  if (!raw) return std::nullopt;
  auto number = parseInt32(trimSpacesAndTabs(*raw));
  // "0" and "-5" parse as numbers yet count as no predecessor.
  if (!number || *number < 1) return std::nullopt;
  return int32_t(*number);
}

bool isCLIMode(const std::vector<std::string>& arguments) {
  for (size_t i = 1; i < arguments.size(); ++i) {
    // rfind at position 0 matches only a prefix, so "a--b" doesn't count.
    if (arguments[i].rfind("--", 0) == 0) return true;
  }
  return false;
}

// The predecessor is waited for only when it is the sole other instance. With self 30 and relaunch
// 10, peers {10, 30} give waitForPredecessor(10), while {10, 20, 30} give yieldTo(20), as 20
// remains whether or not 10 exits. A relaunch id not among the peers changes nothing.
Decision decide(const std::vector<int32_t>& peerPids, int32_t selfPid, bool allow, bool cli,
                std::optional<int32_t> relaunch) {
  if (cli || allow) return Decision::proceed();
  std::vector<int32_t> others;
  for (int32_t pid : peerPids)
    if (pid != selfPid) others.push_back(pid);
  if (others.empty()) return Decision::proceed();
  if (relaunch && std::find(others.begin(), others.end(), *relaunch) != others.end()) {
    std::vector<int32_t> rest;
    for (int32_t pid : others)
      if (pid != *relaunch) rest.push_back(pid);
    if (rest.empty()) return Decision::waitForPredecessor(*relaunch);
    others = rest;
  }
  return Decision::yieldTo(others.front());
}

std::vector<int32_t> waitForExit(const std::vector<int32_t>& ids, Clock::Date until, const Clock::WallClock& now,
                                 const std::function<void(double seconds)>& sleep,
                                 const std::function<bool(int32_t)>& isAliveNow) {
  auto keepAlive = [&](const std::vector<int32_t>& from) {
    std::vector<int32_t> alive;
    for (int32_t pid : from)
      if (isAliveNow(pid)) alive.push_back(pid);
    return alive;
  };
  auto remaining = keepAlive(ids);
  // Processes are checked before the clock, so a deadline already past still gets one check. Ids
  // found dead are dropped for good, so a number the system reuses during the wait doesn't come
  // back.
  while (!remaining.empty() && now() < until) {
    sleep(pollInterval);
    remaining = keepAlive(remaining);
  }
  return remaining;
}

std::vector<int32_t> waitForExit(const std::vector<int32_t>& ids, double timeoutSeconds) {
  auto until =
      Clock::now() + std::chrono::duration_cast<Clock::Date::duration>(std::chrono::duration<double>(timeoutSeconds));
  return waitForExit(ids, until, Clock::system(), sleepSeconds, isAlive);
}

bool isAlive(int32_t pid) { return ProcessTable::isAlive(pid); }

Places standardPlaces() {
  std::string support = Folders::supportFolder();
  // One socket per state folder: instances on other data folders are other owners.
  // A fixed key: every process must name the same socket for the same folder.
  uint64_t digest = KeyedHash::hash(support, KeyedHash::Key{0x74616d62726c6978, 0x696e7374616e6365});
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
  // Only the first 12 of the 16 digits go into the name, which makes it 10 + 12 + 5 = 27
  // characters and leaves more of the socket address for the folder.
  std::string name = "tambrelix-" + std::string(hex, 12) + ".sock";
  return {Paths::join(support, "instance.lock"), socketFile(name)};
}

std::string socketFile(const std::string& name) {
  const std::string first = Paths::join(Folders::runtimeDir(), name);
  auto fits = [](const std::string& path) { return path.size() <= LocalSocketServer::maximumPathLength(); };
  if (fits(first)) return first;
  // A long TMPDIR or runtime folder overflows the 107 bytes of a socket address.
  for (auto base : {Folders::temporaryBase(), Folders::temporaryBaseIn("/tmp")}) {
    if (base && fits(Paths::join(*base, name))) return Paths::join(*base, name);
  }
  return first;
}

std::string record(const Peer& peer) {
  nlohmann::json value{{"pid", peer.pid}, {"socket", peer.socketPath}};
  if (!peer.socketProblem.empty()) value["socketProblem"] = peer.socketProblem;
  // By default dump throws on text that isn't valid UTF-8, which a path may hold; the replace
  // handler substitutes such bytes instead.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Peer> parseRecord(const std::string& text) {
  // With exceptions off, malformed text yields a discarded value, which isn't an object and so is
  // refused by the next check.
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  auto pid = value.find("pid");
  auto socket = value.find("socket");
  if (pid == value.end() || !pid->is_number_integer() || socket == value.end() || !socket->is_string())
    return std::nullopt;
  auto number = pid->get<int64_t>();
  // Checked in 64 bits before narrowing, so 4294967297 is refused rather than becoming id 1.
  if (number < 1 || number > INT32_MAX) return std::nullopt;
  Peer peer{int32_t(number), socket->get<std::string>(), {}};
  // Optional: a missing or non-string problem still leaves a valid record.
  auto problem = value.find("socketProblem");
  if (problem != value.end() && problem->is_string()) peer.socketProblem = problem->get<std::string>();
  return peer;
}

std::vector<Peer> peers(const std::optional<std::string>& bundleIdentifier, int32_t excluding) {
  if (!bundleIdentifier || bundleIdentifier->empty() || *bundleIdentifier != ownBundleIdentifier) return {};
  auto text = StateLock::readRecord(standardPlaces().lockFile);
  if (!text) return {};
  auto peer = parseRecord(*text);
  // A record may name a process that has ended; that counts as no instance.
  if (!peer || peer->pid == excluding || !isAlive(peer->pid)) return {};
  return {*peer};
}

namespace {

// The owner a lock record names, waiting up to seconds for one that is alive: the holder
// publishes its record only once its socket listens.
std::optional<Peer> waitForOwnerRecord(const std::string& lockFile, int32_t self, double seconds) {
  // Monotonic time, so a change of the system clock neither shortens nor stretches the wait.
  double deadline = Clock::monotonicSeconds() + seconds;
  for (;;) {
    if (auto text = StateLock::readRecord(lockFile)) {
      auto peer = parseRecord(*text);
      if (peer && peer->pid != self && isAlive(peer->pid)) return peer;
    }
    // Tested after the read, so even zero seconds gives one attempt.
    if (Clock::monotonicSeconds() >= deadline) return std::nullopt;
    sleepSeconds(pollInterval);
  }
}

}  // namespace

Launch enforceAtLaunch(const std::vector<std::string>& arguments, const Environment& environment,
                       const LaunchOptions& options) {
  Launch launch;
  auto log = [&](const std::string& text) {
    if (options.log) options.log(text);
  };
  const auto& places = options.places;
  bool lockUnusable = false;
  // True ends the search in one of two ways: the lock was taken, or it can't be made at all and
  // the launch goes on without an owner. False, with no error text, is treated as a lock held
  // elsewhere, so callers may try again.
  auto tryOwn = [&] {
    std::string error, socketProblem;
    launch.owner = InstanceOwner::tryStart(places.lockFile, places.socketFile, &error, &socketProblem);
    if (launch.owner && !socketProblem.empty())
      log("TAMBRELIX: later launches cannot hand over to this instance - " + socketProblem);
    // A lock that cannot be made guards nothing: a second instance could start beside this one,
    // so this one writes nothing there.
    if (!launch.owner && !error.empty()) {
      launch.unlockedFolder = Paths::parent(places.lockFile);
      launch.unlockedNotice = "TAMBRELIX can't lock its folder " + launch.unlockedFolder + " (" + error +
                              "), so nothing can be saved in this run.";
      log("TAMBRELIX: cannot lock the state folder - " + error + "; nothing is saved in this run");
      lockUnusable = true;
    }
    return launch.owner != nullptr || lockUnusable;
  };
  // Tries once before looking at the deadline, then every pollInterval; false means the lock
  // stayed out of reach throughout.
  auto ownWithin = [&](double seconds) {
    double deadline = Clock::monotonicSeconds() + seconds;
    while (!tryOwn()) {
      if (Clock::monotonicSeconds() >= deadline) return false;
      sleepSeconds(pollInterval);
    }
    return true;
  };
  if (tryOwn()) return launch;

  int32_t self = options.selfPid ? options.selfPid : ProcessTable::selfPid();
  auto owner = waitForOwnerRecord(places.lockFile, self, options.grace);
  std::vector<int32_t> ids;
  if (owner) ids.push_back(owner->pid);
  // At most one id goes in, and never this process's own. So proceed means that no live owner was
  // named or that multiple instances are allowed, and waitForPredecessor means that the owner is
  // the very process TAMBRELIX_RELAUNCH_FROM names.
  auto decision = decide(ids, self, allowsMultiple(environment), false, relaunchPid(environment));
  if (decision.kind == Decision::Kind::proceed) {
    if (!owner) {
      // The holder is starting or ending and names no live process yet.
      if (ownWithin(options.grace)) return launch;
      launch.noticeTitle = "TAMBRELIX is already running";
      launch.notice = "TAMBRELIX: another instance holds this user's state and cannot be reached";
      launch.exitStatus = 1;
      return launch;
    }
    // Two processes writing one state folder lose each other's changes: allowed or not, the
    // second one hands over.
    log("TAMBRELIX: process " + std::to_string(owner->pid) + " owns this user's state; handing over to it");
    decision = Decision::yieldTo(owner->pid);
  }
  if (decision.kind == Decision::Kind::waitForPredecessor) {
    // The lock is polled here rather than the process, as taking it is what lets this launch
    // start.
    if (ownWithin(options.predecessorTimeout)) return launch;
    // A predecessor that outlasts the wait is treated like any other running owner.
    decision = Decision::yieldTo(decision.pid);
  }

  auto until =
      Clock::now() + std::chrono::duration_cast<Clock::Date::duration>(std::chrono::duration<double>(options.grace));
  auto remaining = waitForExit({decision.pid}, until, Clock::system(), sleepSeconds, isAlive);
  // While the owner lives, the lock isn't tried and the launch moves on to the hand-over. Once it
  // is gone, another starting process may have taken the lock first, so this can still fail.
  if (remaining.empty() && ownWithin(options.grace)) return launch;
  // Whoever holds the lock now is the one to hand over to.
  if (auto current = waitForOwnerRecord(places.lockFile, self, options.grace)) owner = current;

  InstanceHandOver::Request request;
  request.files = InstanceHandOver::sessionFiles(arguments, options.workingFolder);
  auto token = [&](const char* key) { return value(environment, key).value_or(""); };
  request.activationToken =
      InstanceHandOver::activationToken(token("XDG_ACTIVATION_TOKEN"), token("DESKTOP_STARTUP_ID"));
  // Stays the reason when no owner was found, or when its record names neither a socket nor a
  // problem.
  std::string error = "no running instance answers";
  if (owner && owner->socketPath.empty() && !owner->socketProblem.empty())
    error = "it cannot take hand-overs: " + owner->socketProblem;
  if (owner && !owner->socketPath.empty()) {
    auto answer = LocalSocketClient::request(owner->socketPath, InstanceHandOver::encode(request), 5.0, &error);
    // Only this exact answer ends the launch as handed over; any other becomes the reason in the
    // notice, unless the lock can be taken after all.
    if (answer && *answer == InstanceHandOver::accepted) {
      launch.exitStatus = 0;
      return launch;
    }
    if (answer) error = "the running instance refused: " + *answer;
  }
  // The owner may have been quitting meanwhile.
  if (tryOwn()) return launch;
  launch.noticeTitle = "TAMBRELIX is already running";
  launch.notice = (request.files.empty() ? "TAMBRELIX: could not ask the running instance to reopen: "
                                         : "TAMBRELIX: could not forward session to the running instance: ") +
                  error;
  launch.exitStatus = 1;
  return launch;
}

}  // namespace InstanceGuard
