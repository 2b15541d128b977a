#pragma once
// The library database's connection: the SQLite file with its schema, the serial queue every
// access runs on, and the statement helpers the data-access types share. Everything but onQueue
// and the constructor runs on the queue.
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "library/FullTextFill.h"
#include "library/FullTextMerge.h"
#include "library/WriteOrder.h"
#include "platform/queues/SerialQueue.h"

class SqliteDb;

class LibraryConnection {
 public:
  // Opens (and creates or upgrades) the file; a failed open leaves db() empty. opened, when
  // given, runs on the queue right after, in the same wait, with db() (maybe none).
  // With `searchOpens`, the full-text index's merging of what earlier writes left waits until the
  // search texts' opening lets it go (fullTextMerge().hold(false)).
  explicit LibraryConnection(std::string path, const std::function<void(SqliteDb*)>& opened = nullptr,
                             bool searchOpens = false);
  ~LibraryConnection();
  LibraryConnection(const LibraryConnection&) = delete;
  LibraryConnection& operator=(const LibraryConnection&) = delete;

  const std::string& fileURL() const { return fileURL_; }
  // Runs work on the queue and waits for its result; never from the queue's own work. Rows it
  // wrote are followed (whenFilesChange) before the result is returned.
  template <class Work>
  auto onQueue(Work work) -> decltype(work());
  // Runs work on the queue without waiting; the future holds its result. Called from the
  // queue's own work it runs in place.
  template <class Work>
  auto queued(Work work) -> std::future<decltype(work())>;
  SerialQueue& queue() { return queue_; }
  // Writes queued to run later, which reads beside the queue wait for (see WriteOrder).
  void later(std::function<void()> work) { writeOrder_.queue(queue_, std::move(work)); }
  WriteOrder& writeOrder() { return writeOrder_; }

  SqliteDb* db() const { return db_.get(); }
  bool exec(const std::string& sql);
  bool columnExists(const std::string& table, const std::string& column);
  // BEGIN IMMEDIATE, body, COMMIT; rolled back (and false) unless every step succeeded. A commit
  // queues a merge step of the full-text index.
  bool transaction(const std::function<bool()>& body);
  FullTextMerge& fullTextMerge() { return fullTextMerge_; }
  FullTextFill& fullTextFill() { return fullTextFill_; }
  void logError(const std::string& message);
  // Folder names removed since they were last added: rows of a batch still in flight for them
  // are dropped.
  std::set<std::string>& removedFolders() { return removedFolders_; }
  // The order indexes (name, duration, size, rate, format, date): built at open, dropped while
  // an empty library takes its first fill and built again in one pass when the last ends.
  // beginFirstFill is false, and nothing changes, when the library already has rows.
  bool createOrderIndexes();
  // The order index of a list by this column (as LibrarySql::sortColumn names it); none for another.
  static std::optional<std::string> orderIndex(const std::string& column);
  // Every file row and the full-text index emptied in bulk, inside the caller's transaction. Row
  // by row the delete trigger made this minutes long for a big library.
  bool clearFiles();
  bool beginFirstFill();
  // Off the queue, unlike the rest: it waits for the indexes, built one piece of work at a time.
  void endFirstFill();
  // The same without waiting: the future is ready once the last piece ran.
  std::future<void> endFirstFillLater();
  bool inFirstFill() const { return firstFills_ > 0; }
  // Rows changed through this connection, less those of writes that leave every searched text
  // and the name order as they were (caches, favourites).
  int64_t searchedChanges() const;
  // Called after such a write with totalChanges() taken before it.
  void spareChangesSince(int64_t total);
  // The file rows this connection wrote (inserted, updated or deleted, committed or not) since
  // the last take; `emptied` when the table was emptied in bulk before them (maybe rolled back),
  // `all` when they were too many to list.
  struct FileChanges {
    std::vector<int64_t> rowids;
    bool emptied = false;
    bool all = false;
    bool none() const { return rowids.empty() && !emptied && !all; }
  };
  FileChanges takeFileChanges();
  // Runs on the queue, after the work that made it, once the first change after a take is met.
  void whenFilesChange(std::function<void()> changed);
  // Runs that function now when a change was met since the last take.
  void followFileChanges();
  // Around the COMMIT of transaction(): `before` right before it, `after` once it ended (true when
  // it committed), so that what follows the rows takes them in the same step.
  void aroundCommit(std::function<void()> before, std::function<void(bool committed)> after);
  // Runs on the queue, after the work that made it, once for the commits of this connection met
  // since it last ran (the transaction's and single statements' alike).
  void whenCommitted(std::function<void()> committed);
  // From any thread: whether rows were written (committed or not) that the function has not
  // followed yet.
  bool filesChanging() const { return announced_.load(); }
  // The copy a damaged file was set aside as when the connection opened (a new library was made
  // in its place), or none. Fixed before the constructor returns: any thread may read it.
  const std::optional<std::string>& setAsideCopy() const { return setAside_; }

 private:
  void open();
  // Something other than a database in the file's place fails every statement at every start.
  bool setAsideDamagedFile();
  void announceFileChange();
  void buildOrderIndex(size_t at, const std::shared_ptr<std::promise<void>>& ended);

  std::unique_ptr<SqliteDb> db_;
  std::string fileURL_;
  std::optional<std::string> setAside_;
  std::set<std::string> removedFolders_;
  int firstFills_ = 0;
  bool closing_ = false;
  bool checkpointQueued_ = false;
  bool committedQueued_ = false;
  // Inside transaction(), whose log checkpoint waits until its texts are published.
  bool inTransaction_ = false;
  bool checkpointDue_ = false;
  int64_t sparedChanges_ = 0;
  FileChanges fileChanges_;
  std::function<void()> filesChanged_;
  std::function<void()> beforeCommit_;
  std::function<void(bool)> afterCommit_;
  std::function<void()> committed_;
  std::atomic<bool> announced_{false};  // filesChanged_ is queued
  FullTextMerge fullTextMerge_{*this};
  FullTextFill fullTextFill_{*this};
  WriteOrder writeOrder_;
  SerialQueue queue_;  // declared last: drained before the connection closes
};

template <class Work>
auto LibraryConnection::onQueue(Work work) -> decltype(work()) {
  using Result = decltype(work());
  if constexpr (std::is_void_v<Result>) {
    queue_.sync([&] {
      work();
      followFileChanges();
    });
  } else {
    std::optional<Result> result;
    queue_.sync([&] {
      result.emplace(work());
      followFileChanges();
    });
    return std::move(*result);
  }
}

template <class Work>
auto LibraryConnection::queued(Work work) -> std::future<decltype(work())> {
  auto result = std::make_shared<std::promise<decltype(work())>>();
  auto future = result->get_future();
  if (queue_.isCurrent()) {
    result->set_value(work());
  } else {
    queue_.async([result, work = std::move(work)] { result->set_value(work()); });
  }
  return future;
}
