/*
 * Turns raw change events from a directory watch into two debounced callbacks. A new folder list
 * passes through update(), resolve() and watch() to restart(), which replaces the stream. Events
 * return through receive(), handleNextPiece() and handle(), gather in the pending set and flag,
 * and leave through deliver(). Queued work that comes back to the object holds a weak reference to
 * alive_ and does nothing once the object is gone.
 */
#include "library/FileSystemWatcher.h"

#include <algorithm>

#include "platform/files/DirWatcher.h"
#include "platform/files/Paths.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/Log.h"
#include "platform/queues/MainThreadGuard.h"

namespace {

constexpr double streamLatencySeconds = 1.0;
// Roots that could not be watched in full (watch limit) are rescanned this often.
constexpr double pollSeconds = 300.0;

// The added "/" keeps "/a/bc" from counting as below "/a/b". The root "/" is used as it is, since
// "//" would match no ordinary path.
bool isAtOrBelow(const std::string& path, const std::string& root) {
  return path == root || path.rfind(root == "/" ? root : root + "/", 0) == 0;
}

// Stopping a watch joins its thread, which may be busy adding the watches of a big tree, and closes
// its descriptor, which frees every watch: both happen off the main thread.
void retire(std::unique_ptr<DirWatcher> stream) {
  if (!stream) return;
  // A lambda holding a unique_ptr could not be copied, so the stream moves into a shared_ptr;
  // reset() then destroys it on the utility queue.
  GlobalQueue::async(GlobalQueue::Priority::utility,
                     [old = std::shared_ptr<DirWatcher>(std::move(stream))]() mutable { old.reset(); });
}

}  // namespace

FileSystemWatcher::FileSystemWatcher() : alive_(std::make_shared<FileSystemWatcher*>(this)) {}

// Work still queued finds alive_ either expired or pointing to null, and returns in both cases.
FileSystemWatcher::~FileSystemWatcher() {
  *alive_ = nullptr;
  if (debounce_) debounce_->cancel();
  retire(std::move(stream_));
}

std::string FileSystemWatcher::canonical(const std::string& path) {
  // A path that cannot be resolved, such as a deleted file's, keeps its spelling. The loop stops
  // at one character, so "/" survives.
  std::string result = Paths::realPath(path).value_or(path);
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

void FileSystemWatcher::setRunners(Runner background, Runner mainThread) {
  background_ = std::move(background);
  mainThread_ = std::move(mainThread);
}

FileSystemWatcher::Resolved FileSystemWatcher::resolve(const std::vector<std::string>& libraryRoots,
                                                       const std::vector<std::string>& projectRoots) {
  MainThreadGuard::check("watched folders' real paths");
  Resolved resolved;
  // Events are matched against the canonical path, but the owner is told the given one, so both
  // travel together.
  for (const auto& root : libraryRoots) resolved.library.emplace_back(canonical(root), root);
  for (const auto& root : projectRoots) resolved.projects.push_back(canonical(root));
  return resolved;
}

void FileSystemWatcher::update(std::vector<std::string> libraryRoots, std::vector<std::string> projectRoots) {
  // Sorting makes the comparison ignore order: {b, a} after {a, b} changes nothing.
  std::sort(libraryRoots.begin(), libraryRoots.end());
  std::sort(projectRoots.begin(), projectRoots.end());
  if (libraryRoots == watchedLibraryRoots_ && projectRoots == watchedProjectRoots_) return;
  watchedLibraryRoots_ = std::move(libraryRoots);
  watchedProjectRoots_ = std::move(projectRoots);
  // Counted only after the comparison, so repeating the same lists does not discard a lookup still
  // under way.
  const uint64_t asked = ++updates_;
  if (!background_ || !mainThread_) return watch(resolve(watchedLibraryRoots_, watchedProjectRoots_));
  // A link in every folder's path is read from the disk: thousands of folders take a while.
  std::weak_ptr<FileSystemWatcher*> alive = alive_;
  // The lists are copied because a later update() may replace the members while this runs. Until
  // watch() is reached, the old stream and the old canonical lists stay in use.
  background_([alive, asked, library = watchedLibraryRoots_, projects = watchedProjectRoots_, onMain = mainThread_] {
    auto resolved = std::make_shared<Resolved>(resolve(library, projects));
    onMain([alive, asked, resolved] {
      auto self = alive.lock();
      // A newer update asked meanwhile watches what it found instead.
      if (self && *self && (*self)->updates_ == asked) (*self)->watch(std::move(*resolved));
    });
  });
}

void FileSystemWatcher::watch(Resolved resolved) {
  canonicalLibrary_ = std::move(resolved.library);
  canonicalProjects_ = std::move(resolved.projects);
  restart();
}

void FileSystemWatcher::restart() {
  // Moving from stream_ leaves it null, so with no folders to watch, or after a failed start,
  // isWatching() is false.
  retire(std::move(stream_));
  std::vector<std::string> paths;
  for (const auto& [canonicalRoot, given] : canonicalLibrary_) paths.push_back(canonicalRoot);
  for (const auto& root : canonicalProjects_) paths.push_back(root);
  if (paths.empty()) return;
  std::weak_ptr<FileSystemWatcher*> alive = alive_;
  auto stream = std::make_unique<DirWatcher>(paths, streamLatencySeconds, pollSeconds,
                                             [alive](const std::vector<std::string>& changed) {
                                               // Members belong to the main thread, so the callback
                                               // touches none of them itself and passes on a copy
                                               // of the paths.
                                               MainQueue::async([alive, changed] {
                                                 auto self = alive.lock();
                                                 if (self && *self) (*self)->receive(changed);
                                               });
                                             });
  if (!stream->isRunning()) {
    Log::write("TAMBRELIX: FileSystemWatcher - inotify_init failed");
    return;
  }
  stream_ = std::move(stream);
}

void FileSystemWatcher::handle(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    std::string c = canonical(path);
    // No break here, because roots may be nested: with roots /a and /a/b, a change to /a/b/x.wav
    // marks both. The set drops repeats.
    for (const auto& [canonicalRoot, given] : canonicalLibrary_) {
      // A root missing at update() kept its given spelling, which the watcher reports as is.
      if (isAtOrBelow(c, canonicalRoot) || isAtOrBelow(path, canonicalRoot)) {
        pendingLibraryRoots_.insert(given);
      }
    }
    for (const auto& root : canonicalProjects_) {
      if (isAtOrBelow(c, root)) {
        pendingProjects_ = true;
        break;
      }
    }
  }
  if (pendingLibraryRoots_.empty() && !pendingProjects_) return;
  // Each restart moves the delivery back: with a delay of 2.0 s, events at 0 s and 1.5 s lead to
  // one delivery at about 3.5 s.
  if (debounce_) debounce_->cancel();
  std::weak_ptr<FileSystemWatcher*> alive = alive_;
  debounce_ = MainQueue::asyncAfter(debounceSeconds, [alive] {
    auto self = alive.lock();
    if (self && *self) (*self)->deliver();
  });
}

void FileSystemWatcher::receive(std::vector<std::string> paths) {
  waiting_.insert(waiting_.end(), std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
  // At most one piece is queued at a time; later paths just join waiting_. A burst of 600 paths is
  // handled as 256, 256 and 88.
  if (pieceQueued_ || waiting_.empty()) return;
  pieceQueued_ = true;
  std::weak_ptr<FileSystemWatcher*> alive = alive_;
  MainQueue::async([alive] {
    auto self = alive.lock();
    if (self && *self) (*self)->handleNextPiece();
  });
}

void FileSystemWatcher::handleNextPiece() {
  // Must be cleared before receive({}) below, which queues the next piece only when none is marked
  // as queued.
  pieceQueued_ = false;
  const size_t n = std::min(pieceSize, waiting_.size());
  std::vector<std::string> piece(std::make_move_iterator(waiting_.begin()),
                                 std::make_move_iterator(waiting_.begin() + long(n)));
  waiting_.erase(waiting_.begin(), waiting_.begin() + long(n));
  handle(piece);
  receive({});
}

void FileSystemWatcher::deliver() {
  // The pending state is copied and cleared before the callbacks run, so changes noted during a
  // callback are kept for the next delivery.
  std::vector<std::string> roots(pendingLibraryRoots_.begin(), pendingLibraryRoots_.end());
  bool projects = pendingProjects_;
  pendingLibraryRoots_.clear();
  pendingProjects_ = false;
  if (!roots.empty() && onLibraryRootsChanged) onLibraryRootsChanged(roots);
  if (projects && onProjectsChanged) onProjectsChanged();
}
