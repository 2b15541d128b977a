#include "projects/SafeCopy.h"

#include "platform/os/FileIO.h"
#include "platform/os/GlobalQueue.h"
#include "platform/os/Paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace SafeCopy {

namespace {

std::mutex& stateMutex() {
  static std::mutex mutex;
  return mutex;
}
std::set<std::string>& reserved() {
  static std::set<std::string> names;
  return names;
}
std::map<std::string, int>& pending() {
  static std::map<std::string, int> holds;
  return holds;
}

std::string numbered(const std::string& name, int n) {
  if (n == 1) return name;
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name + " " + std::to_string(n);
  return name.substr(0, dot) + " " + std::to_string(n) + name.substr(dot);
}

// Picks and reserves a free destination; the reservation ends with the copy.
std::string reserveDestination(const std::string& folder, const std::string& name) {
  std::lock_guard lock(stateMutex());
  for (int n = 1;; ++n) {
    std::string candidate = Paths::join(folder, numbered(name, n));
    if (!FileIO::existsNoFollow(candidate) && !reserved().count(candidate)) {
      reserved().insert(candidate);
      return candidate;
    }
  }
}

void release(const std::string& path) {
  std::lock_guard lock(stateMutex());
  reserved().erase(path);
}

std::string errorText(int code) { return std::strerror(code); }

void copyBytes(const std::string& source, const std::string& temp, const Progress& progress) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) throw Failure(errorText(errno));
  struct stat info {};
  if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(in);
    throw Failure("not a regular file");
  }
  int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) {
    int code = errno;
    ::close(in);
    throw Failure(errorText(code));
  }
  const int64_t total = info.st_size;
  int64_t done = 0;
  std::string failure;
  static constexpr size_t chunk = 1 << 20;
  auto buffer = std::make_unique<char[]>(chunk);
  for (;;) {
    ssize_t n = ::read(in, buffer.get(), chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      failure = errorText(errno);
      break;
    }
    if (n == 0) break;
    ssize_t written = 0;
    while (written < n) {
      ssize_t w = ::write(out, buffer.get() + written, size_t(n - written));
      if (w < 0) {
        if (errno == EINTR) continue;
        failure = errorText(errno);
        break;
      }
      written += w;
    }
    if (!failure.empty()) break;
    done += n;
    if (progress) progress(done, total);
  }
  if (failure.empty() && ::fsync(out) != 0) failure = errorText(errno);
  ::close(in);
  if (::close(out) != 0 && failure.empty()) failure = errorText(errno);
  if (!failure.empty()) {
    ::unlink(temp.c_str());
    throw Failure(failure);
  }
}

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
void startNext() {
  std::function<void()> next;
  {
    std::lock_guard lock(workQueue().mutex);
    if (workQueue().running >= 2 || workQueue().waiting.empty()) return;
    next = std::move(workQueue().waiting.front());
    workQueue().waiting.pop_front();
    ++workQueue().running;
  }
  runItem(std::move(next));
}

}  // namespace

std::string copy(const std::string& source, const std::string& folder,
                 const std::optional<std::string>& destinationName, const Progress& progress) {
  if (!FileIO::isDirectory(folder)) throw Failure("the destination folder does not exist");
  std::string name = destinationName.value_or(Paths::lastComponent(source));
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    throw Failure("invalid file name");
  std::string destination = reserveDestination(folder, name);
  static std::atomic<uint64_t> counter{0};
  std::string temp = Paths::join(folder, "." + name + ".tambrelix-copy-" + std::to_string(::getpid()) + "-" +
                                             std::to_string(counter.fetch_add(1)));
  try {
    copyBytes(source, temp, progress);
    if (auto failure = FileIO::renameNoReplace(temp, destination)) {
      FileIO::removeFile(temp);
      throw Failure(*failure);
    }
  } catch (...) {
    release(destination);
    throw;
  }
  release(destination);
  return destination;
}

std::function<void()> holdPending(const std::string& folder) {
  std::string key = Paths::standardized(folder);
  {
    std::lock_guard lock(stateMutex());
    ++pending()[key];
  }
  auto released = std::make_shared<std::atomic<bool>>(false);
  return [key, released] {
    if (released->exchange(true)) return;
    std::lock_guard lock(stateMutex());
    if (--pending()[key] <= 0) pending().erase(key);
  };
}

bool hasPending(const std::string& folder) {
  std::lock_guard lock(stateMutex());
  return pending().count(Paths::standardized(folder)) > 0;
}

bool isReserved(const std::string& path) {
  std::lock_guard lock(stateMutex());
  return reserved().count(path) > 0;
}

void enqueue(std::function<void()> work) {
  {
    std::lock_guard lock(workQueue().mutex);
    workQueue().waiting.push_back(std::move(work));
  }
  startNext();
}

}  // namespace SafeCopy
