#pragma once
// Recursive change notification over a list of folders (inotify, one watch per folder). New
// folders are watched as they appear and reported at once. The first change after a quiet
// period is delivered at once, later ones are coalesced over `latencySeconds`. When the event
// queue overflows every root is reported; when the system's watch limit is reached, the roots
// that could not be watched completely are reported every `pollSeconds` instead.
// A root that does not exist (or is deleted) is waited for on its nearest existing ancestor and
// watched, and reported, once it appears.
// The callback runs on the watcher's own thread.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class DirWatcher {
 public:
  using Callback = std::function<void(const std::vector<std::string>& paths)>;

  DirWatcher(std::vector<std::string> roots, double latencySeconds, double pollSeconds, Callback onChange);
  ~DirWatcher();
  DirWatcher(const DirWatcher&) = delete;
  DirWatcher& operator=(const DirWatcher&) = delete;

  // False when no inotify instance could be made.
  bool isRunning() const { return fd_ >= 0; }

 private:
  struct State;
  void run();

  int fd_ = -1;
  int wakeFd_ = -1;
  std::unique_ptr<State> state_;
  std::thread thread_;
};
