/*
 * Copies a file into a folder through a reserved name, a temporary file and an exclusive rename,
 * and clears up what interrupted copies leave. In copy the order is: reserve the destination,
 * register the temporary path, write its marker, copy the bytes, rename, then drop registration,
 * marker and reservation. What concurrent copies share sits in State under one mutex. Cancelling
 * works through a generation number that copy compares with the value it started from.
 * sweepOrphans later works from the markers alone, so a marker has to precede its file and outlive
 * the rename. The background queue has a mutex of its own.
 */
#include "projects/SafeCopy.h"

#include "platform/files/ExclusiveCopy.h"
#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "platform/formats/Unicode.h"
#include "platform/queues/Clock.h"
#include "platform/queues/GlobalQueue.h"
#include "state/AllowedRoots.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>

namespace SafeCopy {

namespace {

// sweepOrphans recognises leftovers by this prefix and suffix. If either changes, markers written
// under the old form fail isTempName and are deleted while their temporary files stay.
const std::string tempPrefix = ".tambrelix-copy-";
const std::string tempSuffix = ".part";
// How many destination names one copy tries when each turns out taken at the rename.
constexpr int renameAttempts = 1000;
// Far more names than a folder holds; a volume that answers every name as taken ends here.
constexpr int reserveCandidates = 100000;
// Least number of seconds between two progress calls while the bytes are being copied.
constexpr double progressInterval = 0.15;
constexpr double unmountedMarkerKeep = 2592000;  // 30 days

// The lock guards each field below and is not recursive. Hooks are therefore copied out under it
// and called after it is released; a hook that called back into this code would otherwise
// deadlock.
struct State {
  std::mutex lock;
  // Keys in the form reservationKey gives, so two spellings of one folder, or two letter cases of
  // a name, collide.
  std::set<std::string> reserved;
  // Full paths as copy built them, not keys: sweepOrphans compares them byte for byte with what a
  // marker records.
  std::set<std::string> inFlightTemps;
  // Counts are at least 1; the release from holdPending erases an entry instead of leaving it at
  // 0.
  std::map<std::string, int64_t> pendingByFolder;
  // Only goes up. A copy whose starting value differs from the current one has been cancelled.
  int64_t cancelGeneration = 0;
  std::optional<std::string> journal;
  bool allowClone = true;
  std::function<void(const std::string&)> beforeRenameHook;
  std::function<void(Stage, int64_t)> stageHook;
  std::function<std::string()> tokenGenerator;
};
State& state() {
  static State shared;
  return shared;
}

// Folds ASCII letters only. The UTF-8 bytes of other letters pass unchanged, so "É" and "é" give
// different keys, and the exclusive rename in copy decides whether such names clash on disk.
std::string lowered(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

// The folder as the file system resolves it, lower-cased, without a trailing slash.
std::string folderKey(const std::string& folder) {
  // A folder that cannot be resolved falls back to its standardized spelling, so there is a key
  // even then.
  return lowered(Paths::resolved(folder).value_or(Paths::standardized(folder)));
}

// Resolves the parent alone: the file itself may not exist yet, and if it is a link, the link's
// own name is what is reserved.
std::string reservationKey(const std::string& path) {
  return folderKey(Paths::parent(path)) + "/" + lowered(Paths::lastComponent(path));
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// "take.wav" with 2 gives "take 2.wav", and "a.tar.gz" gives "a.tar 2.gz". A name without a dot,
// or with its only dot in front, takes the number at its end: ".cache 2".
std::string numbered(const std::string& name, int n) {
  if (n == 1) return name;
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name + " " + std::to_string(n);
  return name.substr(0, dot) + " " + std::to_string(n) + name.substr(dot);
}

// The engine is shared between copying threads, hence the mutex. Eight hex digits and the closing
// NUL fill the nine bytes. Two equal tokens are possible; copy answers a clash by drawing again.
std::string randomToken() {
  static std::mutex mutex;
  static std::mt19937 engine{std::random_device{}()};
  std::lock_guard guard(mutex);
  char text[9];
  std::snprintf(text, sizeof text, "%08X", unsigned(engine()));
  return text;
}

std::string newToken() {
  std::function<std::string()> generator;
  {
    std::lock_guard lock(state().lock);
    generator = state().tokenGenerator;
  }
  return generator ? generator() : randomToken();
}

int64_t generation() {
  std::lock_guard lock(state().lock);
  return state().cancelGeneration;
}

void stage(Stage point, int64_t bytes) {
  std::function<void(Stage, int64_t)> hook;
  {
    std::lock_guard lock(state().lock);
    hook = state().stageHook;
  }
  if (hook) hook(point, bytes);
}

// The process id comes first so that parsedPid can read it back, as in "4711-0A1B2C3D";
// sweepOrphans uses it to tell whether the writer still runs.
std::string markerName(const std::string& token) { return std::to_string(::getpid()) + "-" + token; }

// The marker is written beside its final name and renamed into place, so a reader never sees
// half of it. Failures only mean a copy without a marker.
std::optional<std::string> writeMarker(const std::string& token, const std::string& temp) {
  std::optional<std::string> journal;
  {
    std::lock_guard lock(state().lock);
    journal = state().journal;
  }
  if (!journal) return std::nullopt;
  FileIO::createDirectories(*journal).ignore(
      "opening the marker below fails for a folder that is missing, which only means no marker");
  std::string marker = Paths::join(*journal, markerName(token));
  // parsedPid rejects this name because of its leading dot, so a half-written marker left by a
  // crash is not taken for a record.
  std::string writing = Paths::join(*journal, "." + markerName(token) + ".writing");
  int fd = ::open(writing.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  // A short write counts as a failure, since a cut path could name something else.
  bool written = ::write(fd, temp.data(), temp.size()) == ssize_t(temp.size());
  stage(Stage::journalWrite, 0);
  // Synced before the rename, so the final name should not outlive a crash without its content.
  written = written && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(writing.c_str(), marker.c_str()) != 0) {
    ::unlink(writing.c_str());
    return std::nullopt;
  }
  ExclusiveCopy::syncFolder(*journal);
  return marker;
}

void removeMarker(const std::optional<std::string>& marker) {
  if (marker) ::unlink(marker->c_str());
}

// Everything one copy holds, given back on every way out.
struct Traces {
  std::string destination;
  std::string temp;
  std::optional<std::string> marker;
  bool tempCreated = false;

  // Has to run before temp gets another value, or the old path would stay registered and
  // hasActivity would go on reporting the folder as busy.
  void unregister() {
    std::lock_guard lock(state().lock);
    state().inFlightTemps.erase(temp);
  }
  // Only a temporary file this copy created is removed: a name that was there before is not ours.
  void cleanUp() {
    unregister();
    removeMarker(marker);
    if (tempCreated) ExclusiveCopy::removeFile(temp);
    // Empty means the reservation was given back already. Releasing it a second time could free a
    // name another copy has taken since.
    if (!destination.empty()) release(destination);
  }
};

std::string errorText(int code) { return std::strerror(code); }

// "4711-0A1B2C3D" gives 4711, and a leading plus is accepted. No dash, a dash in front, other
// characters before the dash or a number beyond 32 bits give nothing.
std::optional<int> parsedPid(const std::string& name) {
  auto dash = name.find('-');
  if (dash == std::string::npos || dash == 0) return std::nullopt;
  const char* begin = name.data();
  const char* end = name.data() + dash;
  if (*begin == '+') ++begin;
  int32_t pid = 0;
  auto [at, error] = std::from_chars(begin, end, pid);
  if (error != std::errc() || at != end || begin == end) return std::nullopt;
  return pid;
}

bool isAlive(int pid) {
  if (pid <= 0) return false;  // 0 and negatives name process groups, never one copier
  // Signal 0 delivers nothing and only checks the target. EPERM means the process exists but
  // belongs to another user, so it counts as alive.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// The mutex guards both the waiting items and the count of those handed to GlobalQueue and not yet
// finished.
struct WorkQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> waiting;
  int running = 0;
};
WorkQueue& workQueue() {
  static WorkQueue queue;
  return queue;
}
void startNext();
// The count drops before startNext is called, which would otherwise still see this item as running
// and could leave the next one waiting.
void runItem(std::function<void()> work) {
  GlobalQueue::async(GlobalQueue::Priority::utility, [work = std::move(work)] {
    work();
    {
      std::lock_guard lock(workQueue().mutex);
      --workQueue().running;
    }
    startNext();
  });
}
// Starts at most one item. With three enqueued, the first two calls start one each, the third
// returns because two are running, and the third item starts when runItem calls back after either
// finishes.
void startNext() {
  std::function<void()> next;
  {
    std::lock_guard lock(workQueue().mutex);
    if (workQueue().running >= 2 || workQueue().waiting.empty()) return;
    next = std::move(workQueue().waiting.front());
    workQueue().waiting.pop_front();
    // Raised under the same lock that took the item, so two threads cannot both claim the last
    // slot.
    ++workQueue().running;
  }
  runItem(std::move(next));
}

}  // namespace

Expected<std::string> reserveDestination(const std::string& name, const std::string& folder) {
  // A NUL cuts the path short at the system call, where every candidate then exists.
  if (folder.find('\0') != std::string::npos) return Failure("the destination folder does not exist");
  if (name.find('\0') != std::string::npos) return Failure("invalid file name");
  // Resolved once for the whole loop. The key built from it below has to equal what reservationKey
  // makes of the candidate, because release looks it up that way.
  std::string keyFolder = folderKey(folder);
  for (int n = 1; n <= reserveCandidates; ++n) {
    std::string candidate = Paths::join(folder, numbered(name, n));
    // The second test catches a link whose target is missing: the name is taken although following
    // it finds nothing.
    if (FileIO::exists(candidate) || FileIO::existsNoFollow(candidate)) continue;
    std::string key = keyFolder + "/" + lowered(Paths::lastComponent(candidate));
    std::lock_guard lock(state().lock);
    // A failed insert means another copy holds the key, and the loop goes on to the next number. A
    // file that appears after the check above is met by the rename in copy.
    if (state().reserved.insert(key).second) return candidate;
  }
  return Failure("No free file name in " + Paths::lastComponent(folder));
}

void release(const std::string& path) {
  std::string key = reservationKey(path);
  std::lock_guard lock(state().lock);
  state().reserved.erase(key);
}

bool isReserved(const std::string& path) {
  std::string key = reservationKey(path);
  std::lock_guard lock(state().lock);
  return state().reserved.count(key) > 0;
}

bool isTempName(const std::string& name) {
  // The size test demands at least one character between prefix and suffix, so the two cannot
  // overlap.
  return name.size() > tempPrefix.size() + tempSuffix.size() && startsWith(name, tempPrefix) &&
         name.compare(name.size() - tempSuffix.size(), tempSuffix.size(), tempSuffix) == 0;
}

Expected<std::string> copy(const std::string& source, const std::string& folder,
                           const std::optional<std::string>& destinationName, const Progress& progress) {
  if (!FileIO::isDirectory(folder)) return Failure("the destination folder does not exist");
  std::string name = destinationName.value_or(Paths::lastComponent(source));
  // The name has to be a single path component; with a slash or ".." the result could land outside
  // the folder.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return Failure("invalid file name");

  // Read before anything is reserved, so a cancel at a later moment shows as a different number.
  const int64_t startGeneration = generation();
  if (generation() != startGeneration) return Failure("Copy was cancelled");
  bool cloneAllowed = allowClone();

  Traces traces;
  auto reserved = reserveDestination(name, folder);
  if (!reserved) return reserved.failure();
  traces.destination = *reserved;
  struct stat sourceInfo {};
  // A size that cannot be read counts as 0, which also silences the progress calls in chunkDone,
  // as no done is below it.
  const int64_t total = ::stat(source.c_str(), &sourceInfo) == 0 ? int64_t(sourceInfo.st_size) : 0;
  // Kept aside for restoreFlags after the rename; flags that cannot be read count as none.
  const unsigned sourceFlags = ExclusiveCopy::flags(source).value_or(0) & ExclusiveCopy::blockingFlags;

  double lastReport = 0;
  // Answers false once the copy is cancelled. The stage hook runs before that test, so a cancel
  // made by the hook is noticed in the same chunk. The full total is left out here, because the
  // file has no final name yet.
  auto chunkDone = [&](int64_t done) {
    stage(Stage::dataWrite, done);
    if (generation() != startGeneration) return false;
    if (progress && done < total) {
      double now = Clock::monotonicSeconds();
      // lastReport stays 0 until the first report, which therefore goes out without waiting.
      if (lastReport == 0 || now - lastReport >= progressInterval) {
        lastReport = now;
        progress(done, total);
      }
    }
    return true;
  };

  // A temporary name that is already there belongs to someone else: a new token, never its removal.
  ExclusiveCopy::Result copied;
  for (int attempt = 0;; ++attempt) {
    std::string token = newToken();
    traces.temp = Paths::join(folder, tempPrefix + token + tempSuffix);
    {
      std::lock_guard lock(state().lock);
      // Registered before the file exists, so cleanUpForTermination can find it from its first
      // byte on.
      state().inFlightTemps.insert(traces.temp);
    }
    // The marker comes before the file: a crash in between leaves a marker without a file, which
    // sweepOrphans can drop, rather than a file nothing points to.
    traces.marker = writeMarker(token, traces.temp);
    copied = ExclusiveCopy::copyFile(source, traces.temp, cloneAllowed, chunkDone);
    traces.tempCreated = copied.created;
    // Only a clash over the temporary name is retried. Attempts 0 to 99 may go round again, so at
    // most 101 tokens are drawn before the error is reported.
    if (copied.error == EEXIST && !copied.created && attempt < 100) {
      traces.unregister();
      removeMarker(traces.marker);
      continue;
    }
    break;
  }
  if (copied.error != 0) {
    traces.cleanUp();
    // The error may itself come from a cancel, so the generation decides which reason the caller
    // sees.
    if (generation() != startGeneration) return Failure("Copy was cancelled");
    return Failure(errorText(copied.error));
  }
  FileIO::setModificationTime(traces.temp, double(std::time(nullptr)))
      .ignore("only the copy's date is off; its bytes are whole");
  // Catches a cancel that came after the last chunk, while the temporary file is still all there
  // is to remove.
  if (generation() != startGeneration) {
    traces.cleanUp();
    return Failure("Copy was cancelled");
  }
  stage(Stage::beforeRename, total);
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(state().lock);
    hook = state().beforeRenameHook;
  }
  if (hook) hook(traces.destination);

  // Something outside the reservations may have taken the name meanwhile. If "take.wav" was
  // reserved and another program then created it, the rename finds it taken, and
  // reserveDestination now skips it and gives "take 2.wav".
  for (int attempt = 1;; ++attempt) {
    auto renamed = ExclusiveCopy::exclusiveRename(traces.temp, traces.destination);
    if (renamed.outcome == ExclusiveCopy::Renamed::moved) break;
    if (renamed.outcome == ExclusiveCopy::Renamed::failed) {
      traces.cleanUp();
      // A quit at this point takes the temporary file away under the rename.
      if (generation() != startGeneration) return Failure("Copy was cancelled");
      return Failure(errorText(renamed.error));
    }
    if (attempt == renameAttempts) {
      traces.cleanUp();
      return Failure("No free file name in " + Paths::lastComponent(folder));
    }
    // Given back before traces.destination is overwritten, or the old key would stay reserved as
    // long as the process runs.
    release(traces.destination);
    auto next = reserveDestination(name, folder);
    if (!next) {
      // The taken name is released already; the temporary file and its marker still go.
      traces.destination.clear();
      traces.cleanUp();
      return next.failure();
    }
    traces.destination = *next;
  }
  ExclusiveCopy::syncFolder(folder);
  ExclusiveCopy::restoreFlags(traces.destination, sourceFlags);
  traces.unregister();
  // A crash before this line leaves a marker whose file is gone; a later sweepOrphans removes it.
  removeMarker(traces.marker);
  // Held until the file exists under this name, from which point reserveDestination skips it by
  // the check on disk.
  release(traces.destination);
  if (progress) progress(total, total);
  return traces.destination;
}

// The key is captured now, so the release finds the same entry even if the folder resolves
// differently later. Copies of the returned function share one flag, and the first of them to be
// called does the release.
std::function<void()> holdPending(const std::string& folder) {
  std::string key = folderKey(folder);
  {
    std::lock_guard lock(state().lock);
    ++state().pendingByFolder[key];
  }
  auto released = std::make_shared<std::atomic<bool>>(false);
  return [key, released] {
    std::lock_guard lock(state().lock);
    if (released->exchange(true)) return;
    auto entry = state().pendingByFolder.find(key);
    if (entry == state().pendingByFolder.end()) return;
    // The last hold takes the entry away, since hasPending tests only whether there is one.
    if (entry->second > 1)
      --entry->second;
    else
      state().pendingByFolder.erase(entry);
  };
}

bool hasPending(const std::string& folder) {
  std::string key = folderKey(folder);
  std::lock_guard lock(state().lock);
  return state().pendingByFolder.count(key) > 0;
}

bool hasActivity(const std::string& folder) {
  std::string key = folderKey(folder);
  // The closing slash keeps "/lib/song" from matching "/lib/song 2/take.wav"; the root already
  // ends in one.
  std::string prefix = key == "/" ? key : key + "/";
  std::set<std::string> temps;
  {
    std::lock_guard lock(state().lock);
    for (const auto& reservation : state().reserved)
      if (startsWith(reservation, prefix)) return true;
    for (const auto& [held, count] : state().pendingByFolder)
      if (count > 0 && (held == key || startsWith(held, prefix))) return true;
    temps = state().inFlightTemps;
  }
  // Resolving paths touches the disk: done outside the lock.
  for (const auto& temp : temps)
    if (startsWith(reservationKey(temp), prefix)) return true;
  return false;
}

namespace {

// A marker's bytes may name any path: only a folder inside a known one, reached without a link
// below it, may lose a file.
bool liesInKnownFolder(const std::string& folder, const std::vector<std::string>& knownFolders) {
  // A recorded path that standardizing would change is refused outright.
  if (Paths::standardized(folder) != folder) return false;
  auto real = Paths::resolved(folder);
  if (!real) return false;
  for (const auto& known : knownFolders) {
    const std::string root = Paths::standardized(known);
    if (root.empty() || root.front() != '/' || !AllowedRoots::isResolvedPathInside(folder, root)) continue;
    // The part below the known folder must resolve to itself.
    auto realRoot = Paths::resolved(root);
    // Links above or at the known folder are accepted. If "/Lib" leads to "/Vol/Lib", then
    // "/Lib/a" must resolve to "/Vol/Lib/a"; if "a" is itself a link to elsewhere, the two differ
    // and the folder is refused.
    if (realRoot && *real == *realRoot + folder.substr(root.size())) return true;
  }
  return false;
}

}  // namespace

int sweepOrphans(const std::vector<std::string>& knownFolders) {
  auto journal = journalDirectory();
  if (!journal) return 0;
  auto entries = FileIO::list(*journal);
  if (!entries) return 0;
  // Taken after the listing on purpose. A copy registers its path before writing the marker, so a
  // listed marker of a running copy is in this set; with the order reversed, a copy begun in
  // between could lose its file.
  std::set<std::string> running;
  {
    std::lock_guard lock(state().lock);
    running = state().inFlightTemps;
  }
  int removed = 0;
  const double now = double(std::time(nullptr));
  for (const auto& entry : *entries) {
    std::string marker = Paths::join(*journal, entry);
    // Its file may be on a volume that is not mounted, or in a folder this start does not know:
    // the marker waits a while for a launch that can remove the file.
    auto keepAWhile = [&] {
      // The wait is measured from the marker's own modification time; a marker whose time cannot
      // be read is dropped at once.
      auto modified = FileIO::modificationTime(marker);
      if (!modified || now - *modified >= unmountedMarkerKeep) ::unlink(marker.c_str());
    };
    auto pid = parsedPid(entry);
    auto recorded = pid ? FileIO::read(marker) : std::nullopt;
    if (!recorded || !Unicode::isValidUtf8(*recorded) || recorded->empty() || recorded->front() != '/' ||
        !isTempName(Paths::lastComponent(*recorded))) {
      ExclusiveCopy::removeFile(marker);
      continue;
    }
    if (running.count(*recorded)) continue;
    // Our own id proves nothing, since an earlier process may have had the same one; running
    // copies of this process were passed over on the line above.
    if (*pid != ::getpid() && isAlive(*pid)) continue;
    if (FileIO::existsNoFollow(*recorded)) {
      // Copies write plain files: anything else under that name is not ours.
      if (!FileIO::isRegularFile(*recorded) || FileIO::isSymlink(*recorded)) {
        ::unlink(marker.c_str());
        continue;
      }
      if (!liesInKnownFolder(Paths::parent(*recorded), knownFolders)) {
        keepAWhile();
        continue;
      }
      // A temporary file that would not go is tried again at the next launch.
      if (ExclusiveCopy::removeFile(*recorded) != 0 || FileIO::existsNoFollow(*recorded)) continue;
      ++removed;
      ::unlink(marker.c_str());
    } else if (FileIO::isDirectory(Paths::parent(*recorded))) {
      ::unlink(marker.c_str());
    } else {
      keepAWhile();
    }
  }
  return removed;
}

void cleanUpForTermination() {
  std::set<std::string> temps;
  {
    std::lock_guard lock(state().lock);
    // Raised under the same lock as the snapshot. Copies under way see the change at their next
    // check, while one that starts afterwards reads the new value and runs normally.
    ++state().cancelGeneration;
    temps = state().inFlightTemps;
  }
  for (const auto& temp : temps) ExclusiveCopy::removeFile(temp);
}

void setJournalDirectory(const std::optional<std::string>& folder) {
  std::lock_guard lock(state().lock);
  state().journal = folder;
}

std::optional<std::string> journalDirectory() {
  std::lock_guard lock(state().lock);
  return state().journal;
}

void setAllowClone(bool allow) {
  std::lock_guard lock(state().lock);
  state().allowClone = allow;
}

bool allowClone() {
  std::lock_guard lock(state().lock);
  return state().allowClone;
}

void setBeforeRenameHook(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(state().lock);
  state().beforeRenameHook = std::move(hook);
}

void setStageHook(std::function<void(Stage, int64_t)> hook) {
  std::lock_guard lock(state().lock);
  state().stageHook = std::move(hook);
}

void setTokenGenerator(std::function<std::string()> generator) {
  std::lock_guard lock(state().lock);
  state().tokenGenerator = std::move(generator);
}

void enqueue(std::function<void()> work) {
  {
    std::lock_guard lock(workQueue().mutex);
    workQueue().waiting.push_back(std::move(work));
  }
  // Called with the mutex released, because startNext takes it again.
  startNext();
}

}  // namespace SafeCopy
