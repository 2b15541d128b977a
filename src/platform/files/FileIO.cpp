/*
 * Wraps POSIX file calls so that a change either finishes or reports its reason as text. A
 * replacing write registers a temporary name, fills and syncs that file, renames it over the
 * target and syncs the folder; the sweeps for leftovers share the registry of live names and its
 * lock with these writers. Tree removal is two functions that call each other and work relative to
 * open folders. Paths too long for one system call are walked in pieces by openPath. Public
 * operations ask WriteFence before they change the disk, since helpers such as removeTreeAt and
 * moveIntoPlace do not.
 */
#include "platform/files/FileIO.h"
#include "platform/queues/MainThreadGuard.h"

#include "platform/files/Paths.h"
#include "platform/files/WriteFence.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

namespace FileIO {
namespace {

std::string errorText(int code) { return std::strerror(code); }

// write may take fewer bytes than offered, so the loop goes on from the count already done. Empty
// input succeeds without a call.
Failure writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errorText(errno);
    }
    done += size_t(n);
  }
  return std::nullopt;
}

// Gives 16 zero-padded lower-case hex digits; suffixLength and isTemporaryOf rely on this exact
// form, or the sweeps would miss leftovers. Each thread has its own generator, so no lock is
// needed.
std::string randomSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(rng()));
  return buf;
}

Failure removeTreeAt(int dirfd, const char* name);

// Removes everything inside the open folder fd (taken over and closed); the first failure is
// reported, the rest still removed.
Failure removeChildrenOf(int fd) {
  // On success the DIR owns fd and closedir closes it; only after a failure is fd closed by hand,
  // with errno saved first because close may change it.
  DIR* dir = fdopendir(fd);
  if (!dir) {
    int code = errno;
    ::close(fd);
    return errorText(code);
  }
  Failure firstFailure;
  while (dirent* entry = readdir(dir)) {
    if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, "..")) continue;
    auto failure = removeTreeAt(fd, entry->d_name);
    if (failure && !firstFailure) firstFailure = failure;
  }
  closedir(dir);
  return firstFailure;
}

// Works on a name inside an open folder, so a deep tree never builds a path over the length limit.
// A name that is already gone counts as removed.
Failure removeTreeAt(int dirfd, const char* name) {
  struct stat st;
  if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Failure{} : Failure{errorText(errno)};
  }
  if (!S_ISDIR(st.st_mode)) {
    if (unlinkat(dirfd, name, 0) != 0 && errno != ENOENT) return errorText(errno);
    return std::nullopt;
  }
  // O_NOFOLLOW makes this fail if the folder was swapped for a link after fstatat, so the removal
  // does not continue in the link's target.
  int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errorText(errno);
  Failure firstFailure = removeChildrenOf(fd);
  // A child that could not be removed makes this call fail too, with ENOTEMPTY; the child's own
  // reason is kept because it names the cause.
  if (unlinkat(dirfd, name, AT_REMOVEDIR) != 0 && errno != ENOENT && !firstFailure) {
    firstFailure = errorText(errno);
  }
  return firstFailure;
}

}  // namespace

namespace {

// stat(2) or lstat(2) for a path of any length (see openPath); 0 on success.
int statPath(const std::string& path, struct stat& st, bool follow) {
  // PATH_MAX counts the closing NUL, so with Linux's 4096 a path of up to 4095 bytes goes straight
  // to the kernel.
  if (path.size() < PATH_MAX) return follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  // O_PATH with O_NOFOLLOW opens a final link itself, so fstat describes the link as lstat would.
  // O_PATH also needs no read permission on the file.
  int fd = openPath(path, O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return -1;
  int result = ::fstat(fd, &st);
  ::close(fd);
  return result;
}

}  // namespace

bool exists(const std::string& path) {
  struct stat st;
  return statPath(path, st, true) == 0;
}

// A link whose target is missing gives true here and false from exists.
bool existsNoFollow(const std::string& path) {
  struct stat st;
  return statPath(path, st, false) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return statPath(path, st, true) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  return statPath(path, st, true) == 0 && S_ISREG(st.st_mode);
}

bool isSymlink(const std::string& path) {
  struct stat st;
  return statPath(path, st, false) == 0 && S_ISLNK(st.st_mode);
}

std::optional<int64_t> size(const std::string& path) {
  struct stat st;
  if (statPath(path, st, true) != 0) return std::nullopt;
  return int64_t(st.st_size);
}

std::optional<double> modificationTime(const std::string& path) {
  struct stat st;
  if (statPath(path, st, true) != 0) return std::nullopt;
  return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) * 1e-9;
}

int openPath(const std::string& path, int flags, unsigned mode) {
  // Plain reads pass the fence. A refusal is given as EROFS because callers learn the reason from
  // errno.
  if ((flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) && WriteFence::refusal(path)) {
    errno = EROFS;
    return -1;
  }
  if (path.size() < PATH_MAX) return ::open(path.c_str(), flags, mode_t(mode));
  int dirfd = AT_FDCWD;
  size_t start = 0;
  while (path.size() - start >= PATH_MAX) {
    // Cuts at the last slash in reach, so a piece has at most PATH_MAX - 1 bytes. If a 5000-byte
    // path has its last slash up to index 4095 at 4090, bytes 0 to 4089 are opened as a folder and
    // the 909 bytes from 4091 on are opened relative to it.
    size_t cut = path.rfind('/', start + PATH_MAX - 1);
    if (cut == std::string::npos || cut < start) {
      if (dirfd != AT_FDCWD) ::close(dirfd);
      errno = ENAMETOOLONG;
      return -1;
    }
    // A slash right at the start would leave an empty piece, which openat refuses, so the root is
    // opened instead.
    std::string piece = cut == start ? std::string("/") : path.substr(start, cut - start);
    int next = ::openat(dirfd, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    int code = errno;
    if (dirfd != AT_FDCWD) ::close(dirfd);
    if (next < 0) {
      errno = code;
      return -1;
    }
    dirfd = next;
    start = cut + 1;
  }
  int fd = ::openat(dirfd, path.c_str() + start, flags, mode_t(mode));
  // Callers read errno, so it is carried over the close of the last folder.
  int code = errno;
  if (dirfd != AT_FDCWD) ::close(dirfd);
  errno = code;
  return fd;
}

int openRegularFile(const std::string& path, std::string* error) {
  // Non-blocking so that opening a FIFO returns at once; fstat then decides.
  int fd = openPath(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = errorText(errno);
    return -1;
  }
  // Zeroed so that the mode test behind the error text reads a defined value even when fstat
  // failed.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (error) *error = S_ISDIR(st.st_mode) ? "it is a folder" : "not a regular file";
    ::close(fd);
    return -1;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    if (error) *error = errorText(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

// A read error gives none, not the part read so far. The size is not asked beforehand, so a file
// that grows meanwhile is read up to the end then found.
std::optional<std::string> read(const std::string& path, std::string* error) {
  int fd = openRegularFile(path, error);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = errorText(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buffer, size_t(n));
  }
  ::close(fd);
  return bytes;
}

namespace {

const char temporaryMark[] = ".tmp-";
constexpr size_t suffixLength = 16;

// The start of a temporary's hidden name. A long name is cut, so the temporary file fits wherever
// the finished one does.
std::string temporaryStem(const std::string& fileName) {
  // The dot, the 5 characters of the mark (sizeof also counts its NUL) and the suffix make 22, so
  // with a NAME_MAX of 255 the first 233 bytes of the name are kept.
  constexpr size_t added = 1 + sizeof(temporaryMark) - 1 + suffixLength;
  return "." + fileName.substr(0, NAME_MAX - added) + temporaryMark;
}

// A hidden name beside `path` for a file that replaces it once finished.
std::string temporaryBeside(const std::string& path) {
  // The same folder means the same file system normally, which rename needs to put the file in
  // place in one step.
  return Paths::join(Paths::parent(path), temporaryStem(Paths::lastComponent(path)) + randomSuffix());
}

// The temporaries this process is writing now; a sweep for stale ones holds the lock, and a
// writer names its temporary here before creating it, so a sweep never takes a live one.
struct LiveTemporaries {
  std::mutex lock;
  // A multiset, so that two writers that drew the same name are counted separately.
  std::multiset<std::string> paths;
};

LiveTemporaries& liveTemporaries() {
  static auto* live = new LiveTemporaries();  // never destroyed: a thread may still write as the process exits
  return *live;
}

// Names a temporary as live for as long as it exists.
class LiveTemporary {
 public:
  explicit LiveTemporary(std::string path) : path_(std::move(path)) {
    std::lock_guard guard(liveTemporaries().lock);
    liveTemporaries().paths.insert(path_);
  }
  ~LiveTemporary() {
    std::lock_guard guard(liveTemporaries().lock);
    // Erasing by iterator takes out one entry; erasing by value would also drop another writer's
    // equal name.
    liveTemporaries().paths.erase(liveTemporaries().paths.find(path_));
  }
  LiveTemporary(const LiveTemporary&) = delete;
  LiveTemporary& operator=(const LiveTemporary&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// For "a.json" the prefix is ".a.json.tmp-", 12 characters, so a match has exactly 28 and ends in
// lower-case hex digits. The strict form keeps a sweep from taking other hidden files.
bool isTemporaryOf(const std::string& name, const std::string& fileName) {
  const std::string prefix = temporaryStem(fileName);
  if (name.size() != prefix.size() + suffixLength || name.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(name.begin() + std::ptrdiff_t(prefix.size()), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Renames a finished temporary file over `path` and makes the rename durable; a failed rename
// removes the temporary file.
Failure moveIntoPlace(const std::string& temp, const std::string& path) {
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return errorText(code);
  }
  // The rename has already happened, so a folder that cannot be opened or synced does not turn the
  // result into a failure.
  int dirfd = ::open(Paths::parent(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd >= 0) {
    ::fsync(dirfd);
    ::close(dirfd);
  }
  return std::nullopt;
}

}  // namespace

// The name is registered before the file is created and released after it was renamed or unlinked,
// which is what keeps a sweep in this process away from it.
Failure writeAtomically(const std::string& path, const std::string& bytes) {
  if (auto fenced = WriteFence::refusal(path)) return *fenced;
  const LiveTemporary live(temporaryBeside(path));
  const std::string& temp = live.path();
  // O_EXCL turns a name clash into an error instead of writing into another file. The finished
  // file has mode 0644 less the umask, whatever mode the replaced one had.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errorText(errno);
  auto failure = writeAll(fd, bytes);
  MainThreadGuard::check("atomic file write and sync");
  // The data must be on disk before the rename; otherwise a crash could leave the final name on an
  // incomplete file.
  if (!failure && ::fsync(fd) != 0) failure = errorText(errno);
  // Some file systems report a failed write only at close, so its result counts, but an earlier
  // reason is kept.
  if (::close(fd) != 0 && !failure) failure = errorText(errno);
  if (failure) {
    ::unlink(temp.c_str());
    return failure;
  }
  return moveIntoPlace(temp, path);
}

Failure writeJsonAtomically(const std::string& path, const nlohmann::json& value) {
  std::string text;
  // dump throws on strings that are not valid UTF-8; nothing has been written by then, so the old
  // file stays.
  try {
    text = value.dump(2);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  text += '\n';
  return writeAtomically(path, text);
}

// The source is opened first, so an unreadable one leaves no destination behind. The copy's data
// is synced, but not the folder entry.
Failure copyFile(const std::string& from, const std::string& to) {
  std::string openError;
  int in = openRegularFile(from, &openError);
  if (in < 0) return openError;
  if (auto fenced = WriteFence::refusal(to)) {
    ::close(in);
    return *fenced;
  }
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    int code = errno;
    ::close(in);
    return errorText(code);
  }
  Failure failure;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errorText(errno);
      break;
    }
    if (n == 0) break;
    failure = writeAll(out, std::string(buffer, size_t(n)));
    if (failure) break;
  }
  MainThreadGuard::check("file copy sync");
  if (!failure && ::fsync(out) != 0) failure = errorText(errno);
  ::close(in);
  if (::close(out) != 0 && !failure) failure = errorText(errno);
  // O_EXCL guarantees that this call created the file, so removing the partial copy cannot delete
  // an older one.
  if (failure) ::unlink(to.c_str());
  return failure;
}

Failure replaceWithCopy(const std::string& from, const std::string& to) {
  if (auto fenced = WriteFence::refusal(to)) return *fenced;
  const LiveTemporary live(temporaryBeside(to));
  const std::string& temp = live.path();
  // copyFile removes the temporary when it fails, and moveIntoPlace does so when the rename fails,
  // so no cleanup is needed here.
  if (auto failure = copyFile(from, temp)) return failure;
  return moveIntoPlace(temp, to);
}

namespace {

// Removes the temporaries in folder whose names pass isStale, never a live one.
int removeTemporariesIn(const std::string& folder, const std::function<bool(const std::string&)>& isStale) {
  // Held through listing and removal: a writer that registers meanwhile waits, and so creates its
  // file only after the sweep. The mutex is not recursive, so isStale must not create a
  // LiveTemporary.
  std::lock_guard guard(liveTemporaries().lock);
  auto names = list(folder);
  if (!names) return 0;
  int removed = 0;
  for (const auto& name : *names) {
    if (!isStale(name)) continue;
    const std::string temp = Paths::join(folder, name);
    // Live names are compared as text, so folder has to be spelled as in the paths the writers
    // registered.
    if (liveTemporaries().paths.count(temp) || WriteFence::refusal(temp)) continue;
    struct stat st;
    // A link or folder that happens to bear a matching name is left alone.
    if (::lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(temp.c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace

int removeStaleTemporaries(const std::string& path) {
  const std::string fileName = Paths::lastComponent(path);
  return removeTemporariesIn(Paths::parent(path),
                             [&](const std::string& name) { return isTemporaryOf(name, fileName); });
}

int removeStaleTemporariesStartingWith(const std::string& folder, const std::string& namePrefix) {
  return removeTemporariesIn(folder, [&](const std::string& name) {
    // "." + finished name (perhaps cut) + ".tmp-" + the suffix.
    const size_t marked = sizeof(temporaryMark) - 1 + suffixLength;
    if (name.size() <= 1 + marked || name[0] != '.') return false;
    // ".log-1.tmp-0123456789abcdef" has 27 characters; without the dot and the 21 of mark and
    // suffix, "log-1" remains. isTemporaryOf then checks the mark and the digits, which the
    // lengths alone do not prove.
    const std::string finished = name.substr(1, name.size() - 1 - marked);
    return isTemporaryOf(name, finished) && finished.rfind(namePrefix, 0) == 0;
  });
}

// Creates missing parents first by calling itself, until it meets an existing folder. That test
// comes before the fence, so an existing folder succeeds even where changes are refused. The mode
// applies to each level created here, less the umask.
Failure createDirectories(const std::string& path, unsigned mode) {
  std::string standard = Paths::standardized(path);
  if (standard.empty() || standard == "/" || standard == ".") return std::nullopt;
  if (isDirectory(standard)) return std::nullopt;
  if (auto fenced = WriteFence::refusal(standard)) return *fenced;
  auto failure = createDirectories(Paths::parent(standard), mode);
  if (failure) return failure;
  // Another process may create the folder between the test and mkdir, so EEXIST is accepted; the
  // next test then tells a folder from a file of that name.
  if (::mkdir(standard.c_str(), mode) != 0 && errno != EEXIST) return errorText(errno);
  if (!isDirectory(standard)) return std::string("not a directory");
  return std::nullopt;
}

// A missing file is a failure here, unlike in removeTree. The fence is asked first because the
// O_PATH open below passes openPath's own check.
Failure removeFile(const std::string& path) {
  if (auto fenced = WriteFence::refusal(path)) return *fenced;
  if (path.size() < PATH_MAX) return ::unlink(path.c_str()) == 0 ? Failure() : errorText(errno);
  int folder = openPath(Paths::parent(path), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return errorText(errno);
  bool removed = ::unlinkat(folder, Paths::lastComponent(path).c_str(), 0) == 0;
  int code = errno;
  ::close(folder);
  return removed ? Failure() : errorText(code);
}

namespace {

Failure renameWithFlags(const std::string& from, const std::string& to, unsigned flags) {
  // A rename changes both folders, so either path can be refused.
  for (const auto* path : {&from, &to})
    if (auto fenced = WriteFence::refusal(*path)) return *fenced;
  if (from.size() < PATH_MAX && to.size() < PATH_MAX) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0) return std::nullopt;
    return errorText(errno);
  }
  // Longer paths: each name inside its folder, the folders opened as openPath opens them.
  int fromFolder = openPath(Paths::parent(from), O_PATH | O_DIRECTORY | O_CLOEXEC);
  // When the first open fails the second is skipped, so errno still holds the first reason for the
  // line below.
  int toFolder = fromFolder < 0 ? -1 : openPath(Paths::parent(to), O_PATH | O_DIRECTORY | O_CLOEXEC);
  int code = errno;
  if (toFolder >= 0) {
    std::string fromName = Paths::lastComponent(from), toName = Paths::lastComponent(to);
    bool renamed = ::renameat2(fromFolder, fromName.c_str(), toFolder, toName.c_str(), flags) == 0;
    code = renamed ? 0 : errno;
    ::close(toFolder);
  }
  if (fromFolder >= 0) ::close(fromFolder);
  return code == 0 ? Failure() : Failure(errorText(code));
}

}  // namespace

Failure renameNoReplace(const std::string& from, const std::string& to) {
  // The kernel tests and renames in one step, so no other program can create the destination in
  // between.
  return renameWithFlags(from, to, RENAME_NOREPLACE);
}

Failure renameReplacing(const std::string& from, const std::string& to) { return renameWithFlags(from, to, 0); }

Failure setModificationTime(const std::string& path, double secondsSince1970) {
  // floor keeps the nanoseconds from being negative for times before 1970: -0.25 becomes -1 second
  // plus 750000000.
  double whole = std::floor(secondsSince1970);
  timespec times[2];
  times[0].tv_sec = time_t(whole);
  times[0].tv_nsec = long((secondsSince1970 - whole) * 1e9);
  // Rounding can reach a full second: -1e-20 floors to -1, and the difference rounds to 1.0,
  // giving 1000000000, which utimensat refuses.
  if (times[0].tv_nsec > 999999999) times[0].tv_nsec = 999999999;
  if (auto fenced = WriteFence::refusal(path)) return *fenced;
  times[1] = times[0];
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return errorText(errno);
  return std::nullopt;
}

// Opens the parent and removes the last name relative to it. A missing parent means there is
// nothing to remove and counts as success.
Failure removeTree(const std::string& path) {
  std::string standard = Paths::standardized(path);
  if (auto fenced = WriteFence::refusal(standard)) return *fenced;
  std::string folder = Paths::parent(standard);
  int dirfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) return errno == ENOENT ? Failure{} : Failure{errorText(errno)};
  auto failure = removeTreeAt(dirfd, Paths::lastComponent(standard).c_str());
  ::close(dirfd);
  return failure;
}

Failure emptyFolder(const std::string& path) {
  if (auto fenced = WriteFence::refusal(path)) return *fenced;
  // O_NOFOLLOW refuses a path that is itself a link instead of emptying its target.
  // removeChildrenOf takes over the descriptor.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errorText(errno);
  return removeChildrenOf(fd);
}

// Names come in the order readdir gives them, which is not sorted.
std::optional<std::vector<std::string>> list(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, "..")) continue;
    names.emplace_back(entry->d_name);
  }
  closedir(dir);
  return names;
}

}  // namespace FileIO
