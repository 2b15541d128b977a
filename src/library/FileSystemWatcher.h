#pragma once
// Keeps the library and the project list current: watches every library and project folder,
// works out which library roots (and whether any project folder) were touched, and reports
// them once the folders have been quiet for 2.0 seconds. Main thread only; with runners set, the
// folders' real paths are found off it.
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/queues/MainQueue.h"

class DirWatcher;

class FileSystemWatcher {
 public:
  FileSystemWatcher();
  ~FileSystemWatcher();
  FileSystemWatcher(const FileSystemWatcher&) = delete;
  FileSystemWatcher& operator=(const FileSystemWatcher&) = delete;

  // Runs a piece of work: off the main thread, or queued on it.
  using Runner = std::function<void(std::function<void()> work)>;
  // Until set, update() finds the folders' real paths at once; with them, it reads the disk for
  // them off the main thread and watches the folders once they are found, the newest asked first.
  void setRunners(Runner background, Runner mainThread);

  // Restarts the watch only when the sorted lists changed.
  void update(std::vector<std::string> libraryRoots, std::vector<std::string> projectRoots);

  // Receives the library roots (as given) touched since the last delivery.
  std::function<void(const std::vector<std::string>&)> onLibraryRootsChanged;
  std::function<void()> onProjectsChanged;

  // Symbolic links resolved, trailing "/" removed.
  static std::string canonical(const std::string& path);
  // Event paths of one notification; public so the matching can be driven directly.
  void handle(const std::vector<std::string>& paths);
  // Event paths as the watch reports them: handled a piece at a time, each piece its own
  // main-queue work, so a burst of a big scan never holds the main thread for long.
  void receive(std::vector<std::string> paths);
  size_t pathsWaiting() const { return waiting_.size(); }
  static constexpr size_t pieceSize = 256;
  bool isWatching() const { return stream_ != nullptr; }
  // The project folders of the last update, sorted.
  const std::vector<std::string>& watchedProjectRoots() const { return watchedProjectRoots_; }
  double debounceSeconds = 2.0;

 private:
  // The roots' real paths, with the library's as given.
  struct Resolved {
    std::vector<std::pair<std::string, std::string>> library;  // (canonical, given)
    std::vector<std::string> projects;
  };
  static Resolved resolve(const std::vector<std::string>& libraryRoots, const std::vector<std::string>& projectRoots);
  void watch(Resolved resolved);
  void restart();
  void deliver();
  void handleNextPiece();

  std::unique_ptr<DirWatcher> stream_;
  std::vector<std::string> watchedLibraryRoots_;
  std::vector<std::string> watchedProjectRoots_;
  std::vector<std::pair<std::string, std::string>> canonicalLibrary_;  // (canonical, given)
  std::vector<std::string> canonicalProjects_;
  std::set<std::string> pendingLibraryRoots_;
  bool pendingProjects_ = false;
  std::deque<std::string> waiting_;
  bool pieceQueued_ = false;
  MainQueue::Handle debounce_;
  Runner background_;
  Runner mainThread_;
  uint64_t updates_ = 0;
  std::shared_ptr<FileSystemWatcher*> alive_;
};
