#include "library/LibrarySearchCache.h"

#include <utility>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "library/LibraryDatabaseSupport.h"
#include "platform/files/FileIO.h"
#include "platform/formats/SqliteDb.h"
#include "platform/queues/Clock.h"
#include "platform/queues/MainThreadGuard.h"

using namespace LibraryDatabaseSupport;

namespace {

// More changed rows than this are read again in full on the reader's thread instead of applied
// on the queue, where every search would wait for them.
constexpr size_t largestApply = 50000;
constexpr int searchBusyTimeoutMs = 5000;

std::optional<int64_t> dataVersion(SqliteDb& db) {
  auto statement = db.prepare("PRAGMA data_version;");
  return statement ? singleInteger(*statement) : std::nullopt;
}

// A kept file mapped read-only, unmapped with its last owner.
struct MappedFile {
  std::shared_ptr<const void> at;
  size_t size = 0;
  const char* bytes() const { return static_cast<const char*>(at.get()); }
};

// None when the file is missing, empty, or bigger than the texts of any library kept.
MappedFile mapKept(const std::string& path) {
  constexpr off_t largestFile = off_t(1) << 31;
  const int fd = FileIO::openRegularFile(path);
  if (fd < 0) return {};
  struct stat status {};
  void* mapped = MAP_FAILED;
  size_t size = 0;
  if (::fstat(fd, &status) == 0 && status.st_size > 0 && status.st_size < largestFile) {
    size = size_t(status.st_size);
    mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  }
  ::close(fd);
  if (mapped == MAP_FAILED) return {};
  return {std::shared_ptr<const void>(mapped, [size](const void* at) { ::munmap(const_cast<void*>(at), size); }), size};
}

// The texts kept at `path` if they hold `stamp`, searched where they lie mapped: no copy is made,
// and the page cache's pages are read by the checks and the searches as they come to them.
std::unique_ptr<LibrarySearchText> storedTexts(const std::string& path, const LibrarySearchText::Stamp& stamp) {
  // Saves replace the file by a rename: the mapped one stays as it was while the texts see it.
  MappedFile file = mapKept(path);
  if (!file.at) return nullptr;
  ::madvise(const_cast<void*>(file.at.get()), file.size, MADV_WILLNEED);
  const std::string_view bytes(file.bytes(), file.size);
  return LibrarySearchText::fromStored(bytes, stamp, std::move(file.at));
}

// Reads the file just kept once through a mapping, a byte a page. The first mapping of a freshly
// written file's pages read two to three times slower than any later one (a big library's first
// search after opening waited 20-30 ms for its checks instead of 7-12): the next opening comes
// later and reads at the later speed.
void readOnceMapped(const std::string& path) {
  const MappedFile file = mapKept(path);
  const long page = ::sysconf(_SC_PAGESIZE);
  const auto* bytes = static_cast<const volatile char*>(file.bytes());
  for (size_t at = 0; at < file.size; at += size_t(page > 0 ? page : 4096)) (void)bytes[at];
}

// The state the texts of `db` hold as it reads now; none outside a library or when it failed.
std::optional<LibrarySearchText::Stamp> stampOf(SqliteDb& db) {
  auto state = db.prepare("SELECT generation, identity, (SELECT ifnull(max(rowid), 0) FROM files) FROM files_state;");
  if (!state || state->step() != SqliteStatement::Step::row) return std::nullopt;
  LibrarySearchText::Stamp stamp{state->text(1), state->int64(0), state->int64(2)};
  if (state->step() != SqliteStatement::Step::done || stamp.identity.empty()) return std::nullopt;
  return stamp;
}

}  // namespace

LibrarySearchCache::LibrarySearchCache(LibraryConnection& connection) : connection_(connection) {
  saver_ = std::thread([this] { saveLoop(); });
  connection_.queue().async([this] {
    connection_.whenFilesChange([this] { follow(); });
    connection_.aroundCommit([this] { beforeCommit(); }, [this](bool committed) { afterCommit(committed); });
    connection_.whenCommitted([this] { afterOwnCommit(); });
    if (connection_.db()) startRead();
    if (!reading_) {
      endOpening();
      connection_.fullTextMerge().hold(false);
    }
  });
}

LibrarySearchCache::~LibrarySearchCache() {
  closing_ = true;
  endOpening();
  {
    std::lock_guard lock(publishLock_);
    publishedChanged_.notify_all();
  }
  connection_.queue().sync([this] {
    *alive_ = false;
    connection_.whenFilesChange(nullptr);
    connection_.aroundCommit(nullptr, nullptr);
    connection_.whenCommitted(nullptr);
  });
  if (reader_.joinable()) reader_.join();
  {
    std::lock_guard lock(saveLock_);
    saveWake_.notify_all();
  }
  saver_.join();
  // The reader's answer may have been queued after the sync above.
  connection_.queue().sync([] {});
}

std::string LibrarySearchCache::storedPath(const std::string& libraryPath) { return libraryPath + ".texts"; }

void LibrarySearchCache::endOpening() { opening_ = false; }

bool LibrarySearchCache::awaitNewer(uint64_t seen, double seconds) {
  std::unique_lock lock(publishLock_);
  return publishedChanged_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
    return closing_ || (published_ && publication_ != seen);
  }) && !closing_;
}

void LibrarySearchCache::offerSave() {
  SqliteDb* db = connection_.db();
  if (!texts_ || texts_->serial() == offered_ || !db || db->inTransaction() || !pending_.none()) {
    return;
  }
  // Uncommitted rows would be kept under a generation a rollback hands out again.
  auto version = dataVersion(*db);
  auto stamp = stampOf(*db);
  if (!version || *version != textsVersion_ || !stamp) return;
  offered_ = texts_->serial();
  const double delay = std::exchange(freshlyRead_, false) ? 0 : settleSeconds;
  std::lock_guard lock(saveLock_);
  if (saved_ == stamp) return;
  save_ = Save{texts_, std::move(*stamp), Clock::monotonicSeconds() + delay};
  saveWake_.notify_all();
}

void LibrarySearchCache::saveLoop() {
  const std::string path = storedPath(connection_.fileURL());
  std::unique_lock lock(saveLock_);
  while (true) {
    if (!save_) {
      if (closing_) return;
      saveWake_.wait(lock);
      continue;
    }
    // Written once they stand still: a scan's writes replace them every second. A library closed
    // before then keeps them at once, so that its next opening answers from them.
    const double wait = save_->due - Clock::monotonicSeconds();
    if (wait > 0 && !closing_) {
      saveWake_.wait_for(lock, std::chrono::duration<double>(wait));
      continue;
    }
    Save save = std::move(*save_);
    save_.reset();
    lock.unlock();
    MainThreadGuard::check("search texts save");
    const bool written = !FileIO::writeAtomically(path, save.texts->stored(save.stamp));
    if (written) readOnceMapped(path);
    lock.lock();
    if (written) {
      saved_ = save.stamp;
      storedSaves_.fetch_add(1);
    }
  }
}

bool LibrarySearchCache::settled(Settling& state, const std::string& stamp, bool everRead, double now) {
  if (state.seen != stamp) {
    state.since = state.seen.empty() && !everRead ? -std::numeric_limits<double>::infinity() : now;
    state.seen = stamp;
  }
  return now - state.since >= settleSeconds;
}

std::optional<std::string> LibrarySearchCache::stamp() {
  auto version = dataVersion(*connection_.db());
  if (!version) return std::nullopt;
  return std::to_string(*version) + " " + std::to_string(connection_.searchedChanges());
}

const LibrarySearchText* LibrarySearchCache::current() {
  if (!connection_.db() || closing_) return nullptr;
  follow();
  auto version = dataVersion(*connection_.db());
  if (!version) return nullptr;
  if (texts_ && *version == textsVersion_) return texts_.get();
  texts_.reset();  // another connection committed
  publish();
  if (auto now = stamp()) startReadIfSettled(*now);
  if (!reading_) rereadWhenSettled();
  return nullptr;
}

bool LibrarySearchCache::startReadIfSettled(const std::string& now) {
  if (reading_ || now == unreadableAt_ || !settled(settling_, now, everRead_, Clock::monotonicSeconds())) return false;
  startRead();
  return true;
}

void LibrarySearchCache::follow() {
  auto changes = connection_.takeFileChanges();
  if (changes.emptied) {
    pending_ = std::move(changes);
  } else {
    pending_.all |= changes.all;
    pending_.rowids.insert(pending_.rowids.end(), changes.rowids.begin(), changes.rowids.end());
  }
  if (pending_.rowids.size() > largestApply) pending_ = {{}, pending_.emptied, true};
  if (!reading_) applyPending();
  publish();
  if (reading_) return;
  offerSave();
  if (!texts_) rereadWhenSettled();
}

void LibrarySearchCache::rereadWhenSettled() {
  if (rereadDue_ || unreadableAt_ || closing_ || !connection_.db()) return;
  rereadDue_ = true;
  connection_.queue().asyncAfter(settleSeconds, [this, alive = alive_] {
    if (!*alive) return;
    rereadDue_ = false;
    if (texts_ || reading_ || unreadableAt_ || closing_ || !connection_.db()) return;
    auto now = stamp();
    if (now && !startReadIfSettled(*now)) rereadWhenSettled();
  });
}

void LibrarySearchCache::beforeCommit() {
  if (reading_ || !texts_ || closing_ || !connection_.filesChanging()) return;
  auto changes = connection_.takeFileChanges();
  pending_.emptied |= changes.emptied;
  pending_.all |= changes.all;
  pending_.rowids.insert(pending_.rowids.end(), changes.rowids.begin(), changes.rowids.end());
  // A clear, or more rows than are applied one by one, is left to follow() after the COMMIT.
  if (pending_.emptied || pending_.all || pending_.rowids.size() > largestApply) return;
  committing_ = true;
  committingRowids_ = pending_.rowids;
  applyPending();
}

void LibrarySearchCache::afterCommit(bool committed) {
  if (!std::exchange(committing_, false)) return;
  // Rolled back: the rows are read again as they are now.
  if (!committed) pending_.rowids.insert(pending_.rowids.end(), committingRowids_.begin(), committingRowids_.end());
  committingRowids_.clear();
  follow();
}

void LibrarySearchCache::afterOwnCommit() {
  // A commit that wrote no file rows (a full-text step, a favourite) leaves the texts whole, but it
  // moves the version lists compare: published again, they keep answering lists off the queue.
  // Rows written are published by follow().
  if (committing_ || reading_ || !texts_ || connection_.filesChanging()) return;
  if (!pending_.none()) return;
  publish();
}

LibrarySearchCache::Published LibrarySearchCache::published() {
  std::lock_guard lock(publishLock_);
  if (!published_ || !observer_) return {};
  // A commit moves the version, and so does the log's restart after a checkpoint. While the
  // queue works (a write of this connection, maybe) the texts as they were before that work
  // answer; once it is idle, it looks for another connection's commit itself.
  auto version = dataVersion(*observer_);
  if (version == publishedVersion_ || connection_.filesChanging() || !connection_.queue().idle()) {
    return {published_, publishedGeneration_, publication_};
  }
  return {};
}

void LibrarySearchCache::publish() {
  if (committing_) return;
  std::lock_guard lock(publishLock_);
  published_.reset();
  publishedGeneration_.reset();
  if (!texts_ || closing_) return;
  if (!observer_) {
    SqliteDb::Options options;
    options.readOnly = true;
    options.ownerSerialises = true;  // used under publishLock_ alone
    observer_ = SqliteDb::open(connection_.fileURL(), options);
    if (!observer_) return;
    observer_->setBusyTimeout(searchBusyTimeoutMs);
  }
  // The observer first: a commit of another connection between the two shows in the second.
  auto seen = dataVersion(*observer_);
  auto mine = dataVersion(*connection_.db());
  if (!seen || mine != textsVersion_) return;
  published_ = texts_;
  publishedVersion_ = *seen;
  ++publication_;
  // Outside a transaction the texts hold every write committed: the generation read now is theirs.
  SqliteDb& db = *connection_.db();
  if (!db.inTransaction() && pending_.none()) {
    if (auto statement = db.prepare("SELECT generation FROM files_state;"))
      publishedGeneration_ = singleInteger(*statement);
  }
  publishedChanged_.notify_all();
}

void LibrarySearchCache::applyPending() {
  auto changes = std::exchange(pending_, {});
  if (!texts_ || changes.none()) return;
  // Rows written again as they stood leave the texts as they were but move the state they hold:
  // kept under the old one, the next opening would read every row again. Offered either way.
  offered_ = 0;
  if (changes.all) {
    texts_.reset();
    return;
  }
  auto from = texts_;
  if (changes.emptied) {
    auto empty = std::make_shared<LibrarySearchText>();
    empty->removeAll();
    from = std::move(empty);
  }
  auto next = std::make_shared<LibrarySearchText>();
  const auto change = from->apply(*connection_.db(), std::move(changes.rowids), *next);
  if (change == LibrarySearchText::Change::failed) {
    texts_.reset();
    return;
  }
  texts_ = change == LibrarySearchText::Change::made ? std::move(next) : std::move(from);
  if (changes.emptied) {
    // A clear that was rolled back left its rows.
    auto count = connection_.db()->prepare("SELECT COUNT(*) FROM files;");
    if (!count || singleInteger(*count) != int64_t(texts_->rows())) texts_.reset();
  }
}

void LibrarySearchCache::startRead() {
  if (closing_) return;
  const bool tryStored = !std::exchange(triedStored_, true);
  auto version = dataVersion(*connection_.db());
  auto now = stamp();
  if (!version || !now) return;
  // What was written until now is in the read; what is written from now on is applied after it.
  texts_.reset();
  publish();
  connection_.takeFileChanges();
  pending_ = {};
  reading_ = true;
  everRead_ = true;
  readVersion_ = version;
  readStamp_ = *now;
  reads_.fetch_add(1);
  if (reader_.joinable()) reader_.join();  // a read that ended: its answer was taken
  reader_ = std::thread([this, path = connection_.fileURL(), tryStored] {
    auto texts = std::make_unique<LibrarySearchText>();
    auto stop = [this] { return closing_.load(std::memory_order_relaxed); };
    bool read = false, fromStored = false;
    std::optional<LibrarySearchText::Stamp> stamp;
    SqliteDb::Options options;
    options.readOnly = true;
    options.ownerSerialises = true;
    if (auto db = SqliteDb::open(path, options)) {
      db->setBusyTimeout(searchBusyTimeoutMs);
      // One read transaction: the rows and their order from the same commit, and the state they hold.
      if (db->exec("BEGIN;")) {
        stamp = stampOf(*db);
        if (tryStored && stamp) {
          if (auto stored = storedTexts(storedPath(path), *stamp)) {
            texts = std::move(stored);
            read = fromStored = true;
          }
        }
        if (!read) {
          // Searches no longer wait for the kept copy: SQLite answers them until the read ends.
          endOpening();
          read = texts->read(*db, stop);
        }
        db->exec("COMMIT;");
      }
    }
    if (stop()) return;
    std::shared_ptr<const LibrarySearchText> answer = std::move(texts);
    connection_.queue().async([this, texts = answer, read, stamp = std::move(stamp), fromStored] {
      finishRead(texts, read, stamp, fromStored);
    });
    // Kept texts come without their rows placed (the first list does not wait for that): placed
    // here, before most searches that need them come.
    if (fromStored && !stop()) answer->placeRowsNow();
  });
}

void LibrarySearchCache::finishRead(std::shared_ptr<const LibrarySearchText> texts, bool read,
                                    std::optional<LibrarySearchText::Stamp> stamp, bool fromStored) {
  reading_ = false;
  // The first read ends the opening: the index's merging goes on (a later read's release is none).
  connection_.fullTextMerge().hold(false);
  if (closing_ || !connection_.db()) {
    endOpening();
    return;
  }
  auto version = dataVersion(*connection_.db());
  if (!read || !version || *version != readVersion_) {
    // Another connection committed while the texts were read: they may lack its rows.
    if (!read) unreadableAt_ = readStamp_;
    connection_.takeFileChanges();
    pending_ = {};
    publish();
    rereadWhenSettled();
    endOpening();
    return;
  }
  texts_ = std::move(texts);
  textsVersion_ = *version;
  unreadableAt_.reset();
  if (fromStored) {
    storedLoads_.fetch_add(1);
    offered_ = texts_->serial();
    std::lock_guard lock(saveLock_);
    saved_ = stamp;
  }
  // A fresh read is kept at once: it is what the next opening answers from.
  freshlyRead_ = !fromStored;
  follow();  // every row written since the read began
  endOpening();
}
