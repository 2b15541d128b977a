#include "platform/files/DirWatcher.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>
#include <unordered_map>

#include "platform/queues/Log.h"
#include "platform/queues/MainThreadGuard.h"

namespace {

constexpr uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                               IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// A missing root's nearest existing ancestor is watched only for the next step of the root's
// path appearing; IN_MASK_ADD keeps a fuller mask the same folder may have as part of a tree.
constexpr uint32_t ancestorMask = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD;

double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

struct DirWatcher::State {
  std::vector<std::string> roots;
  double latency = 1.0;
  double pollInterval = 300.0;
  Callback onChange;
  std::unordered_map<int, std::string> folderOfWatch;
  std::set<std::string> partialRoots;
  // Missing roots by the watch of the ancestor they wait on.
  std::unordered_map<int, std::set<std::string>> waitingRoots;
  bool limitLogged = false;
};

DirWatcher::DirWatcher(std::vector<std::string> roots, double latencySeconds, double pollSeconds, Callback onChange)
    : state_(std::make_unique<State>()) {
  state_->roots = std::move(roots);
  state_->latency = latencySeconds;
  state_->pollInterval = pollSeconds;
  state_->onChange = std::move(onChange);
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return;
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  thread_ = std::thread([this] { run(); });
}

DirWatcher::~DirWatcher() {
  MainThreadGuard::check("stopping a folder watch");
  if (thread_.joinable()) {
    uint64_t one = 1;
    (void)::write(wakeFd_, &one, sizeof one);
    thread_.join();
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// Watches a folder and every folder below it; false when the watch limit stopped it.
bool watchTree(int fd, const std::string& folder, std::unordered_map<int, std::string>& map) {
  int wd = inotify_add_watch(fd, folder.c_str(), watchMask);
  if (wd < 0) return errno != ENOSPC;
  map[wd] = folder;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return true;
  bool complete = true;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = folder + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (!watchTree(fd, path, map)) {
      complete = false;
      break;
    }
  }
  ::closedir(dir);
  return complete;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string nearestExistingAncestor(std::string path) {
  while (!path.empty() && !isDirectory(path)) {
    auto slash = path.rfind('/');
    path = slash == 0 ? "/" : slash == std::string::npos ? "" : path.substr(0, slash);
  }
  return path;
}

}  // namespace

void DirWatcher::run() {
  State& s = *state_;
  auto watchRoot = [&](const std::string& root) {
    if (watchTree(fd_, root, s.folderOfWatch)) return;
    s.partialRoots.insert(root);
    if (!s.limitLogged) {
      Log::write("TAMBRELIX: FileSystemWatcher - inotify watch limit reached: '" + root +
                 "' is checked periodically instead");
      s.limitLogged = true;
    }
  };
  // Watches a root that exists, or else waits on its nearest existing ancestor; true when the
  // root exists now. The ancestor is looked for again after its watch is in place, so a step
  // of the path made in between is not missed.
  auto armRoot = [&](const std::string& root) {
    std::string ancestor;
    while (true) {
      if (isDirectory(root)) {
        watchRoot(root);
        return true;
      }
      std::string found = nearestExistingAncestor(root);
      if (found.empty() || found == ancestor) return false;
      ancestor = found;
      int wd = inotify_add_watch(fd_, ancestor.c_str(), ancestorMask);
      if (wd >= 0) s.waitingRoots[wd].insert(root);
    }
  };
  auto isRoot = [&](const std::string& folder) {
    return std::find(s.roots.begin(), s.roots.end(), folder) != s.roots.end();
  };
  for (const auto& root : s.roots) armRoot(root);

  std::set<std::string> pending;
  double lastDelivery = -1e9;
  double nextPoll = nowSeconds() + s.pollInterval;
  alignas(struct inotify_event) char buffer[64 * 1024];
  while (true) {
    double now = nowSeconds();
    if (!pending.empty() && now - lastDelivery >= s.latency) {
      std::vector<std::string> paths(pending.begin(), pending.end());
      pending.clear();
      lastDelivery = now;
      s.onChange(paths);
    }
    if (!s.partialRoots.empty() && now >= nextPoll) {
      pending.insert(s.partialRoots.begin(), s.partialRoots.end());
      nextPoll = now + s.pollInterval;
      continue;
    }
    double wait = pending.empty() ? (s.partialRoots.empty() ? 3600 : nextPoll - now) : lastDelivery + s.latency - now;
    struct pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    int ready = ::poll(fds, 2, int(std::max(0.0, wait) * 1000) + 1);
    if (ready < 0 && errno != EINTR) return;
    if (fds[1].revents & POLLIN) return;
    if (!(fds[0].revents & POLLIN)) continue;
    ssize_t length;
    while ((length = ::read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* p = buffer; p < buffer + length;) {
        auto* event = reinterpret_cast<struct inotify_event*>(p);
        p += sizeof(struct inotify_event) + event->len;
        if (event->mask & IN_Q_OVERFLOW) {
          // Events were lost: every root must be looked at again.
          pending.insert(s.roots.begin(), s.roots.end());
          continue;
        }
        auto waiting = s.waitingRoots.find(event->wd);
        if (waiting != s.waitingRoots.end()) {
          // Something appeared in (or happened to) an ancestor of missing roots: look again.
          std::set<std::string> roots = std::move(waiting->second);
          s.waitingRoots.erase(waiting);
          bool treeWatch = s.folderOfWatch.count(event->wd) > 0;
          for (const auto& root : roots) {
            if (armRoot(root)) pending.insert(root);
          }
          if (!treeWatch && !s.waitingRoots.count(event->wd) && !(event->mask & IN_IGNORED)) {
            inotify_rm_watch(fd_, event->wd);
          }
        }
        auto it = s.folderOfWatch.find(event->wd);
        if (it == s.folderOfWatch.end()) continue;
        std::string folder = it->second;
        if (event->mask & IN_IGNORED) {
          s.folderOfWatch.erase(it);
          // A deleted root is waited for until it is made again.
          if (isRoot(folder) && armRoot(folder)) pending.insert(folder);
          continue;
        }
        std::string path = event->len ? folder + "/" + event->name : folder;
        pending.insert(path);
        if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO))) {
          // Files may land in a new folder before its watch exists; the folder itself is
          // reported, so its root is rescanned in full.
          for (const auto& root : s.roots) {
            if (path.rfind(root + "/", 0) == 0) {
              if (!watchTree(fd_, path, s.folderOfWatch)) s.partialRoots.insert(root);
              break;
            }
          }
        }
      }
    }
  }
}
