#pragma once
// The compositions of every sound, keyed by the sound's absolute path, kept in
// "compositions.json" with a saved-at time per entry. Nothing is lost silently: entries that
// cannot be read are kept as they are and written back, a damaged file is copied aside before it
// is replaced (and never replaced when no copy could be made), cleared entries leave tombstones
// in "compositions-cleared.json" so that older sessions cannot bring them back, and merging a
// session keeps the newest version of each sound.
// No lock: one thread at a time (the main thread in the application). The entries are kept in
// shared pieces, so the copies the writes (and a session's snapshot) take cost a pointer: the files
// are encoded and written on the shared StoreWriter, and a change costs the main thread no
// encoding and no copy of the whole table. Adopting a large session is worked out away from the
// main thread (adopting) and put in place there by swapping the tables.
#include "compose/TrackComposition.h"
#include "platform/files/Expected.h"
#include "platform/files/Failure.h"
#include "state/SharedMap.h"
#include "state/UnsavedChangeReminder.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

class CompositionStore {
 public:
  struct AdoptOutcome {
    std::vector<std::string> replaced;
    std::vector<std::string> added;
    std::vector<std::string> kept;     // the store's entry was newer or as new
    std::vector<std::string> skipped;  // a tombstone is newer
  };
  using Table = std::map<std::string, TrackComposition>;
  using Stamps = std::map<std::string, double>;
  using SharedTable = SharedMap<TrackComposition>;
  using SharedStamps = SharedMap<double>;
  // What an adoption is worked out from: the store as it was at a revision, copied cheaply.
  struct Contents {
    SharedTable compositions;
    SharedStamps savedAt;
    SharedStamps cleared;
    std::map<std::string, nlohmann::json> unreadable;
    double loadStamp = 0;
    uint64_t revision = 0;
  };
  // The store after adopting a session's compositions, worked out from Contents on any thread.
  struct Adoption {
    AdoptOutcome outcome;
    Contents after;
    uint64_t from = 0;  // the revision it was worked out from
    bool changed = false;
  };
  // Told when a change could not be written: at once, again at most once a minute while writes
  // keep failing or are blocked, until one succeeds (UnsavedChangeReminder).
  using NoticeSink = std::function<void(const std::string&)>;

  // The store on "compositions.json" in the support folder (created when missing); notices go to
  // whoever built the store (none without a sink).
  explicit CompositionStore(NoticeSink notices = {});
  // The store on the given file, whose folder must exist. Loads at once.
  explicit CompositionStore(std::string fileURL, NoticeSink notices = {});

  static std::string standardFile();
  ~CompositionStore();
  CompositionStore(const CompositionStore&) = delete;
  CompositionStore& operator=(const CompositionStore&) = delete;

  // Every change below that writes the file fails with the words the user is told (as the sink
  // says); the change stays in memory while the app runs. A write's failure is returned when known
  // at once (writes blocked, or a writer without a background queue); a later one is told.
  std::optional<TrackComposition> composition(const std::string& path) const;
  // A set that changes nothing writes nothing and fails while the last write failed, since what
  // it asks for may not be on disk.
  Failure set(const TrackComposition& composition, const std::string& path);
  Expected<AdoptOutcome> adopt(const Table& incoming, const Stamps& savedAt, double fallbackStamp);
  Contents contents() const;
  // Each incoming entry newer than the store's (or than its tombstone) replaces it; entries without
  // a stamp take fallbackStamp. Grows with the table: off the main thread.
  static Adoption adopting(const Contents& contents, const Table& incoming, const Stamps& savedAt,
                           double fallbackStamp);
  // Puts an adoption in place by swapping tables; none while the store changed since it was worked
  // out (work it out again from contents()).
  std::optional<Expected<AdoptOutcome>> adopt(Adoption adoption);
  std::optional<double> savedAt(const std::string& path) const;
  // Moves every entry under folder from to lie under folder to; returns how many moved.
  Expected<int> movePaths(const std::string& from, const std::string& to);
  Failure replace(const Table& compositions);
  Failure removeAll();

  std::optional<std::string> loadNotice() const;

  const std::string& fileURL() const { return fileURL_; }
  std::string clearedFileURL() const;
  std::optional<double> fileModificationDate() const;
  const SharedTable& compositions() const { return compositions_; }
  const SharedStamps& savedAtTable() const { return savedAt_; }
  const SharedStamps& cleared() const { return cleared_; }
  int skippedOnLoad() const { return skippedOnLoad_; }
  bool fileWasUnreadable() const { return fileWasUnreadable_; }
  bool writesBlocked() const { return writesBlocked_; }
  const std::optional<std::string>& backupURL() const { return backupURL_; }
  const std::map<std::string, nlohmann::json>& unreadable() const { return unreadable_; }
  // Moves on with every change of the entries or their stamps: an unchanged count means unchanged
  // content, without looking at it.
  uint64_t revision() const { return revision_; }

  // Seconds since 1970; every stamp, tombstone and pruning bound is read from it.
  std::function<double()> clock;

  static constexpr double tombstoneLifetime = 15'552'000;  // 180 days
  static constexpr int sessionBackupsKept = 5;

 private:
  void load();
  void loadClearedFile();
  bool keepBackup(const std::string& content, const std::string& suffix);
  Failure persist();
  Failure write();
  Failure written(const Failure& failure);
  Failure unsaved(Failure told);
  void takeSessionBackup();

  std::string fileURL_;
  NoticeSink notices_;
  SharedTable compositions_;
  SharedStamps savedAt_;
  SharedStamps cleared_;
  // The tombstone file as the writes left it; read and changed only by those writes, in order.
  struct ClearedSide {
    SharedStamps onDisk;
    bool migratedLegacy = false;
    bool writesBlocked = false;
  };
  std::shared_ptr<ClearedSide> clearedSide_ = std::make_shared<ClearedSide>();
  std::map<std::string, nlohmann::json> unreadable_;
  int skippedOnLoad_ = 0;
  std::optional<std::string> backupURL_;
  bool writesBlocked_ = false;
  double loadStamp_ = 0;
  bool fileWasUnreadable_ = false;
  UnsavedChangeReminder reminder_;
  Failure unsaved_;  // the last write's failure
  uint64_t revision_ = 0;
  // Cleared when the store goes: an outcome arriving later tells nobody.
  std::shared_ptr<CompositionStore*> alive_ = std::make_shared<CompositionStore*>(this);
};
