#pragma once
// Keeps the library's search texts: read in full on a thread of their own as the library opens
// (SQLite answers searches until they are ready; no search stops or restarts the read), or taken
// from the copy kept beside the library when it holds the library's state as it is, then
// brought up to date with every row the connection writes, as a new copy each time so that
// searches off the queue go on reading the one they hold. Commits of another connection have
// them read again once that connection's writes settle; texts a write of its own dropped are
// read again once its writes settle, without waiting for a search to ask. Texts that stood still a while are kept
// beside the library again, on a thread of their own.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "library/LibraryConnection.h"
#include "library/LibrarySearchText.h"

class LibrarySearchCache {
 public:
  // Starts the first read.
  explicit LibrarySearchCache(LibraryConnection& connection);
  ~LibrarySearchCache();
  LibrarySearchCache(const LibrarySearchCache&) = delete;
  LibrarySearchCache& operator=(const LibrarySearchCache&) = delete;

  // On the queue: the texts as the table is now; none while they are read (or too big to keep).
  const LibrarySearchText* current();
  // From any thread: the texts as of the last commit the queue saw, while no other connection
  // has committed since or the queue is busy (a commit met then is looked into once it is
  // idle); else none. With them, the write generation they hold every searched text of, when
  // known (none while the queue's own transaction is open).
  struct Published {
    std::shared_ptr<const LibrarySearchText> texts;
    std::optional<int64_t> generation;
    uint64_t publication = 0;  // moves with every publication (the same texts may hold a later write)
  };
  Published published();
  // From any thread but the queue: waits (at most `seconds`) for a publication after `seen`;
  // false when none came.
  bool awaitNewer(uint64_t seen, double seconds);
  // Full reads started since the cache was made (those of the kept copy among them).
  int readsStarted() const { return reads_.load(); }
  // Reads answered by the copy kept beside the library, and copies written there.
  int storedLoads() const { return storedLoads_.load(); }
  int storedSaves() const { return storedSaves_.load(); }
  // From any thread: whether the first texts may still come from the kept copy.
  bool opening() const { return opening_.load(std::memory_order_relaxed); }
  // Where the texts are kept beside a library.
  static std::string storedPath(const std::string& libraryPath);

  // After another connection's commit (or a write the texts could not follow) they are read again
  // only once the stamp has stood still this long, so that not every search starts a read.
  static constexpr double settleSeconds = 2.0;
  struct Settling {
    std::string seen;  // the last stamp met
    double since = -std::numeric_limits<double>::infinity();
  };
  // True when stamp has stood since settleSeconds before now. Before the texts were ever read the
  // first stamp met counts as old.
  static bool settled(Settling& state, const std::string& stamp, bool everRead, double now);

 private:
  void startRead();
  // Starts the read when the stamp now has stood still long enough and no read failed at it.
  bool startReadIfSettled(const std::string& now);
  void finishRead(std::shared_ptr<const LibrarySearchText> texts, bool read,
                  std::optional<LibrarySearchText::Stamp> stamp, bool fromStored);
  void endOpening();
  // On the queue: hands texts_ to the saver once they hold every commit and nothing is pending;
  // kept once they stood still settleSeconds, or at once after a full read.
  void offerSave();
  void saveLoop();
  // Takes the connection's changes; applies them unless a read is running (it applies them after).
  void follow();
  // A write's rows are applied right before its COMMIT and published once it committed: a list
  // whose snapshot holds the write meets texts that hold it a moment later.
  void beforeCommit();
  void afterCommit(bool committed);
  void afterOwnCommit();
  void applyPending();
  // Texts a write dropped are read again on their own once writes settle, so that the first list
  // after a scan does not walk the table; not after a read that failed (a list still asks).
  void rereadWhenSettled();
  // Offers texts_ to published() unless another connection committed since they were read.
  void publish();
  std::optional<std::string> stamp();

  LibraryConnection& connection_;
  // On the queue:
  std::shared_ptr<const LibrarySearchText> texts_;
  int64_t textsVersion_ = 0;  // data_version the texts hold every commit of
  LibraryConnection::FileChanges pending_;
  bool reading_ = false;
  std::optional<int64_t> readVersion_;  // data_version when the running read began
  std::string readStamp_;
  std::optional<std::string> unreadableAt_;  // the stamp a read failed or found too big at
  bool everRead_ = false;
  bool committing_ = false;                // texts_ may hold rows not yet committed: not published
  std::vector<int64_t> committingRowids_;  // those rows, read again should the COMMIT fail
  Settling settling_;
  bool rereadDue_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // false once closing: for work queued for later

  std::mutex publishLock_;              // guards the three below
  std::unique_ptr<SqliteDb> observer_;  // a connection that never writes: its data_version moves with every commit
  std::shared_ptr<const LibrarySearchText> published_;
  std::optional<int64_t> publishedGeneration_;
  uint64_t publication_ = 0;
  int64_t publishedVersion_ = 0;
  std::condition_variable publishedChanged_;

  std::atomic<bool> opening_{true};
  bool triedStored_ = false;  // on the queue

  struct Save {
    std::shared_ptr<const LibrarySearchText> texts;
    LibrarySearchText::Stamp stamp;
    double due = 0;
  };
  std::mutex saveLock_;  // guards the three below
  std::condition_variable saveWake_;
  std::optional<Save> save_;
  std::optional<LibrarySearchText::Stamp> saved_;  // the state the kept copy holds
  uint64_t offered_ = 0;                           // on the queue: the serial of the texts last handed on
  bool freshlyRead_ = false;                       // on the queue

  std::atomic<bool> closing_{false};
  std::atomic<int> reads_{0};
  std::atomic<int> storedLoads_{0};
  std::atomic<int> storedSaves_{0};
  std::thread reader_;
  std::thread saver_;
};
