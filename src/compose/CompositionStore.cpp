#include "compose/CompositionStore.h"

#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/files/StoreWriter.h"
#include "platform/formats/JsonDecode.h"
#include "platform/formats/PathText.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/Log.h"
#include "platform/queues/MainThreadGuard.h"
#include "platform/queues/TimeStamp.h"
#include "state/DatedCopies.h"
#include "state/PathRebase.h"

#include <algorithm>
#include <chrono>
#include <set>

using nlohmann::json;

namespace {

const char* const legacyClearedKey = "__cleared__";

double wallSeconds() { return TimeStamp::secondsSince1970(std::chrono::system_clock::now()); }

// The support folder as the user would type it.
std::string supportFolderForUser() {
  std::string folder = Folders::supportFolder();
  std::string home = Folders::home();
  if (!home.empty() && Paths::hasPrefixFolder(folder, home)) return "~" + folder.substr(home.size());
  return folder;
}

void logRepeated(const std::string& key) {
  Log::writef("CompositionStore: %s on tiedostossa useammin kuin kerran - viimeinen merkintä jää voimaan", key.c_str());
}

// One entry of the file, read without ever failing.
struct LossyEntry {
  std::optional<TrackComposition> value;
  std::optional<double> savedAt;
};

LossyEntry readEntry(const json& raw) {
  LossyEntry entry;
  try {
    entry.value = TrackComposition::fromStoredJson(raw);
  } catch (const JsonDecode::DecodeError&) {
    entry.value.reset();
  }
  if (raw.is_object()) {
    auto stamp = raw.find("savedAt");
    if (stamp != raw.end() && stamp->is_number()) entry.savedAt = stamp->get<double>();
  }
  return entry;
}

// Both files are keyed by audio path in the PathText form, so a path that is not UTF-8 can be
// written (and does not stop every other entry from being saved).
json pathKeyed(const CompositionStore::SharedStamps& stamps) {
  json object = json::object();
  for (const auto& [path, time] : stamps) object[PathText::toJson(path)] = time;
  return object;
}

// The side file: {"version": 1, "cleared": {path: time}}, both keys required.
std::optional<CompositionStore::Stamps> decodeCleared(const std::string& content) {
  auto parsed = JsonDecode::parse(content);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  try {
    int64_t version = 0;
    CompositionStore::Stamps keyed;
    JsonDecode::require(*parsed, "version", version);
    JsonDecode::require(*parsed, "cleared", keyed);
    CompositionStore::Stamps cleared;
    for (const auto& [key, time] : keyed) {
      auto path = PathText::fromJson(key);
      if (!path) return std::nullopt;
      cleared[*path] = time;
    }
    return cleared;
  } catch (const JsonDecode::DecodeError&) {
    return std::nullopt;
  }
}

}  // namespace

std::string CompositionStore::standardFile() { return Paths::join(Folders::supportFolder(), "compositions.json"); }

CompositionStore::CompositionStore(NoticeSink notices)
    : CompositionStore(Folders::preparedSupportFile(standardFile()), std::move(notices)) {}

CompositionStore::CompositionStore(std::string fileURL, NoticeSink notices)
    : clock(wallSeconds), fileURL_(std::move(fileURL)), notices_(std::move(notices)) {
  load();
}

std::string CompositionStore::clearedFileURL() const {
  return Paths::join(Paths::parent(fileURL_), Paths::stem(fileURL_) + "-cleared.json");
}

std::optional<double> CompositionStore::fileModificationDate() const { return FileIO::modificationTime(fileURL_); }

// ---------------------------------------------------------------------------------------------
// Loading

void CompositionStore::loadClearedFile() {
  const std::string side = clearedFileURL();
  if (!FileIO::existsNoFollow(side)) return;
  std::string error;
  auto content = FileIO::read(side, &error);
  if (!content) {
    Log::writef("CompositionStore: %s ei ole luettavissa - hautakivien tallennus pysäytetty", side.c_str());
    clearedSide_->writesBlocked = true;
    return;
  }
  if (content->empty()) return;
  if (auto cleared = decodeCleared(*content)) {
    cleared_ = SharedStamps(*cleared);
    clearedSide_->onDisk = cleared_;
    return;
  }
  Log::writef("CompositionStore: %s on lukukelvoton - kopio talteen", side.c_str());
  if (FileIO::writeAtomically(side + ".bak-unreadable", *content)) clearedSide_->writesBlocked = true;
}

bool CompositionStore::keepBackup(const std::string& content, const std::string& suffix) {
  const std::string copy = fileURL_ + suffix;
  if (auto failure = FileIO::writeAtomically(copy, content)) {
    Log::writef("CompositionStore: varmuuskopio %s epäonnistui: %s", copy.c_str(), failure->c_str());
    return false;
  }
  backupURL_ = copy;
  return true;
}

void CompositionStore::load() {
  // Writes cut short by a crash or a kill leave their temporaries behind.
  FileIO::removeStaleTemporaries(fileURL_);
  FileIO::removeStaleTemporaries(clearedFileURL());
  loadClearedFile();
  if (!FileIO::existsNoFollow(fileURL_)) return;
  MainThreadGuard::check("compositions file read");
  std::string error;
  auto content = FileIO::read(fileURL_, &error);
  if (!content) {
    Log::writef("CompositionStore: %s ei ole luettavissa - tallennus pysäytetty", fileURL_.c_str());
    writesBlocked_ = true;
    return;
  }
  if (content->empty()) return;

  auto parsed = JsonDecode::parse(*content);
  if (!parsed || !parsed->is_object()) {
    Log::writef("CompositionStore: %s on lukukelvoton - kopio talteen", fileURL_.c_str());
    fileWasUnreadable_ = true;
    if (!keepBackup(*content, ".bak-unreadable")) writesBlocked_ = true;
    return;
  }

  loadStamp_ = FileIO::modificationTime(fileURL_).value_or(0);
  if (auto legacy = parsed->find(legacyClearedKey); legacy != parsed->end()) {
    auto paths = legacy->is_object() ? legacy->find("paths") : legacy->end();
    if (legacy->is_object() && paths != legacy->end() && paths->is_object()) {
      for (auto it = paths->begin(); it != paths->end(); ++it) {
        if (!it.value().is_number()) continue;
        double t = it.value().get<double>();
        auto path = PathText::fromJson(it.key());
        if (!path) continue;
        const auto* existing = cleared_.find(*path);
        cleared_.set(*path, existing ? std::max(*existing, t) : t);
        clearedSide_->migratedLegacy = true;
      }
    } else {
      unreadable_[legacyClearedKey] = *legacy;
    }
  }

  // A repeated key (or two spellings of one path) keeps its last entry; the copy keeps the others.
  auto repeated = JsonDecode::repeatedTopLevelKeys(*content);
  for (const auto& key : repeated) logRepeated(key);
  std::set<std::string> paths;
  Table compositions;
  Stamps savedAt;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) {
    if (it.key() == legacyClearedKey) continue;
    LossyEntry entry = readEntry(it.value());
    auto path = PathText::fromJson(it.key());
    if (path && !paths.insert(*path).second) {
      logRepeated(*path);
      repeated.push_back(*path);
    }
    if (!entry.value || !path) {
      unreadable_[it.key()] = it.value();
      ++skippedOnLoad_;
    } else if (!entry.value->isEmpty()) {
      compositions[*path] = *entry.value;
      savedAt[*path] = entry.savedAt.value_or(loadStamp_);
    }
  }
  compositions_ = SharedTable(compositions);
  savedAt_ = SharedStamps(savedAt);
  if (skippedOnLoad_ >= 1) {
    Log::writef("CompositionStore: %d merkintää ei luettu (säilytetään levyllä sellaisenaan)", skippedOnLoad_);
  }
  if (skippedOnLoad_ >= 1 || !repeated.empty()) keepBackup(*content, ".bak-partial");
}

std::optional<std::string> CompositionStore::loadNotice() const {
  std::string copyPhrase;
  if (backupURL_) copyPhrase = "; a copy was kept (" + Paths::lastComponent(*backupURL_) + ").";
  if (writesBlocked_) {
    return "Your saved compositions could not be read and no backup copy could be made, so compositions will not "
           "be saved until this is fixed. Check compositions.json in " +
           supportFolderForUser() + ".";
  }
  if (fileWasUnreadable_) {
    return "Your saved compositions could not be read (compositions.json is damaged)" +
           (backupURL_ ? copyPhrase : std::string("."));
  }
  if (skippedOnLoad_ >= 1) {
    std::string count =
        skippedOnLoad_ == 1 ? "1 saved composition" : std::to_string(skippedOnLoad_) + " saved compositions";
    return count + " could not be read" +
           (backupURL_ ? copyPhrase : std::string("; it is kept as it is in compositions.json."));
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

// Writes the tombstones as cleared holds them, when they differ from what the file holds. Runs on
// the store writer's queue.
void writeClearedFile(const std::string& side, const CompositionStore::SharedStamps& cleared,
                      CompositionStore::SharedStamps& onDisk, bool& migratedLegacy) {
  if (cleared == onDisk && !migratedLegacy) return;
  if (cleared.empty()) {
    // Old tombstones left on disk would come back at the next load: tried again at the next write.
    if (auto failure = FileIO::removeFile(side); failure && FileIO::existsNoFollow(side)) {
      Log::writef("CompositionStore: %s: %s", side.c_str(), failure->c_str());
      return;
    }
    onDisk.clear();
    migratedLegacy = false;
    return;
  }
  json file = {{"version", 1}, {"cleared", pathKeyed(cleared)}};
  if (auto failure = FileIO::writeJsonAtomically(side, file)) {
    Log::writef("CompositionStore: %s: %s", side.c_str(), failure->c_str());
    return;
  }
  onDisk = cleared;
  migratedLegacy = false;
}

}  // namespace

CompositionStore::~CompositionStore() { *alive_ = nullptr; }

Failure CompositionStore::persist() {
  // Every change of the entries is written through here.
  ++revision_;
  auto failure = write();
  // Known at once; a later outcome sets it when it arrives.
  if (failure) unsaved_ = failure;
  return failure;
}

Failure CompositionStore::write() {
  if (writesBlocked_) {
    return unsaved(
        Failure("Your compositions could not be saved (compositions.json could not be read and is left as it "
                "is). Your changes are kept while the app runs."));
  }

  const double now = clock();
  std::vector<std::string> expired;
  for (const auto& [path, time] : cleared_)
    if (time < now - tombstoneLifetime) expired.push_back(path);
  for (const auto& path : expired) cleared_.erase(path);

  auto job = [file = fileURL_, side = clearedFileURL(), clearedSide = clearedSide_, compositions = compositions_,
              savedAt = savedAt_, unreadable = unreadable_, cleared = cleared_]() -> Failure {
    json content = json::object();
    for (const auto& [path, composition] : compositions) {
      json entry = composition.toStoredJson();
      if (const auto* stamp = savedAt.find(path)) entry["savedAt"] = *stamp;
      content[PathText::toJson(path)] = std::move(entry);
    }
    // JSON has no place for a non-finite number: writing one would turn it into null and lose it.
    if (!JsonDecode::allNumbersFinite(content)) return Failure("a composition holds a number that is not finite");
    for (const auto& [key, raw] : unreadable) {
      if (!content.contains(key)) content[key] = raw;
    }
    if (!clearedSide->writesBlocked) writeClearedFile(side, cleared, clearedSide->onDisk, clearedSide->migratedLegacy);
    return FileIO::writeJsonAtomically(file, content);
  };
  auto answered = std::make_shared<std::optional<Failure>>();
  StoreWriter::shared().write(fileURL_, std::move(job), [alive = alive_, answered](const Failure& failure) {
    Failure told = failure;
    if (auto* self = *alive) told = self->written(failure);
    *answered = told;
  });
  // Set only when the writer wrote at once.
  return answered->value_or(Failure{});
}

Failure CompositionStore::written(const Failure& failure) {
  if (!failure) {
    reminder_.saved();
    unsaved_ = failure;
    return failure;
  }
  Log::writef("CompositionStore: %s: %s", fileURL_.c_str(), failure->c_str());
  unsaved_ = unsaved(Failure("Your compositions could not be saved (" + *failure +
                             "). Your changes are kept while the app runs and are saved with the next change that "
                             "can be written."));
  return unsaved_;
}

Failure CompositionStore::unsaved(Failure told) {
  if (reminder_.shouldTell(clock()) && notices_) notices_(*told);
  return told;
}

void CompositionStore::takeSessionBackup() {
  if (compositions_.empty() && unreadable_.empty()) return;
  // After the writes asked for before it, so the copy holds the file as they left it.
  StoreWriter::shared().write(fileURL_ + ".bak-session", [file = fileURL_, now = clock()] {
    auto content = FileIO::read(file);
    if (!content || content->empty()) return Failure{};
    const std::string copy =
        DatedCopies::firstFree(file + ".bak-session-" + TimeStamp::stamp(TimeStamp::fromSecondsSince1970(now)));
    if (auto failure = FileIO::writeAtomically(copy, *content)) {
      Log::writef("CompositionStore: varmuuskopio %s epäonnistui: %s", copy.c_str(), failure->c_str());
      return failure;
    }
    if (auto failure = DatedCopies::dateAndPrune(copy, Paths::lastComponent(file) + ".bak-session-", now,
                                                 size_t(sessionBackupsKept)))
      Log::writef("CompositionStore: varmuuskopio %s: %s", copy.c_str(), failure->c_str());
    return Failure{};
  });
}

// ---------------------------------------------------------------------------------------------
// Operations

std::optional<TrackComposition> CompositionStore::composition(const std::string& path) const {
  const auto* found = compositions_.find(path);
  if (!found) return std::nullopt;
  return *found;
}

std::optional<double> CompositionStore::savedAt(const std::string& path) const {
  if (!compositions_.contains(path)) return std::nullopt;
  const auto* stamp = savedAt_.find(path);
  if (!stamp) return std::nullopt;
  return *stamp;
}

Failure CompositionStore::set(const TrackComposition& composition, const std::string& path) {
  const auto* current = compositions_.find(path);
  if (composition.isEmpty()) {
    if (!current) return unsaved_;
    compositions_.erase(path);
    savedAt_.erase(path);
    cleared_.set(path, clock());
    return persist();
  }
  bool keepStamp = false;
  if (current) {
    if (*current == composition) return unsaved_;
    keepStamp = current->normalizedForComparison() == composition.normalizedForComparison() && savedAt_.contains(path);
  }
  compositions_.set(path, composition);
  unreadable_.erase(path);
  if (!keepStamp) savedAt_.set(path, clock());
  cleared_.erase(path);
  return persist();
}

namespace {

std::optional<double> rawStamp(const std::map<std::string, json>& unreadable, const std::string& path) {
  auto it = unreadable.find(path);
  if (it == unreadable.end() || !it->second.is_object()) return std::nullopt;
  auto stamp = it->second.find("savedAt");
  if (stamp == it->second.end() || !stamp->is_number()) return std::nullopt;
  return stamp->get<double>();
}

}  // namespace

CompositionStore::Contents CompositionStore::contents() const {
  return {compositions_, savedAt_, cleared_, unreadable_, loadStamp_, revision_};
}

CompositionStore::Adoption CompositionStore::adopting(const Contents& contents, const Table& incoming,
                                                      const Stamps& savedAt, double fallbackStamp) {
  if (incoming.size() > 256) MainThreadGuard::check("compositions adoption");
  Adoption adoption;
  adoption.from = contents.revision;
  auto& outcome = adoption.outcome;
  std::vector<SharedTable::Entry> compositions;
  std::vector<SharedStamps::Entry> stamps;
  for (const auto& [path, composition] : incoming) {
    if (composition.isEmpty()) continue;
    auto given = savedAt.find(path);
    const double e = given != savedAt.end() ? given->second : fallbackStamp;
    bool take = false;
    if (const auto* stored = contents.compositions.find(path)) {
      if (stored->normalizedForComparison() == composition.normalizedForComparison()) continue;
      const auto* own = contents.savedAt.find(path);
      take = (own ? *own : contents.loadStamp) < e;
      (take ? outcome.replaced : outcome.kept).push_back(path);
    } else if (contents.unreadable.contains(path)) {
      take = e > rawStamp(contents.unreadable, path).value_or(contents.loadStamp);
      (take ? outcome.replaced : outcome.kept).push_back(path);
    } else if (const auto* tomb = contents.cleared.find(path); tomb && e < *tomb) {
      outcome.skipped.push_back(path);
    } else {
      take = true;
      outcome.added.push_back(path);
    }
    if (take) {
      compositions.emplace_back(path, composition);
      stamps.emplace_back(path, e);
    }
  }
  adoption.after = contents;
  adoption.changed = !compositions.empty();
  for (const auto& [path, composition] : compositions) {
    adoption.after.unreadable.erase(path);
    adoption.after.cleared.erase(path);
  }
  adoption.after.compositions = contents.compositions.setting(std::move(compositions));
  adoption.after.savedAt = contents.savedAt.setting(std::move(stamps));
  return adoption;
}

Expected<CompositionStore::AdoptOutcome> CompositionStore::adopt(const Table& incoming, const Stamps& savedAt,
                                                                 double fallbackStamp) {
  auto adopted = adopt(adopting(contents(), incoming, savedAt, fallbackStamp));
  return std::move(*adopted);
}

std::optional<Expected<CompositionStore::AdoptOutcome>> CompositionStore::adopt(Adoption adoption) {
  if (adoption.from != revision_) return std::nullopt;
  if (!adoption.outcome.replaced.empty()) takeSessionBackup();
  if (adoption.changed) {
    // The tables it replaces are let go away from the main thread: the last copy of a large one
    // costs its size.
    Contents before{std::exchange(compositions_, std::move(adoption.after.compositions)),
                    std::exchange(savedAt_, std::move(adoption.after.savedAt)),
                    std::exchange(cleared_, std::move(adoption.after.cleared)),
                    std::exchange(unreadable_, std::move(adoption.after.unreadable))};
    GlobalQueue::async(GlobalQueue::Priority::background, [before = std::move(before)] {});
    if (auto failure = persist()) return Expected<AdoptOutcome>(failure);
  }
  return Expected<AdoptOutcome>(std::move(adoption.outcome));
}

Expected<int> CompositionStore::movePaths(const std::string& from, const std::string& to) {
  const double now = clock();
  int count = 0;
  std::vector<std::pair<std::string, std::string>> moves;
  for (const auto& [path, composition] : compositions_) {
    if (auto target = PathRebase::rebase(path, from, to)) moves.emplace_back(path, *target);
  }
  for (const auto& [path, target] : moves) {
    TrackComposition composition = *compositions_.find(path);
    std::optional<double> stamp;
    if (const auto* it = savedAt_.find(path)) stamp = *it;
    compositions_.erase(path);
    savedAt_.erase(path);
    compositions_.set(target, std::move(composition));
    if (stamp) {
      savedAt_.set(target, *stamp);
    } else {
      savedAt_.erase(target);
    }
    unreadable_.erase(target);
    cleared_.erase(target);
    cleared_.set(path, now);
    ++count;
  }
  std::vector<std::pair<std::string, std::string>> rawMoves;
  for (const auto& [path, raw] : unreadable_) {
    if (auto target = PathRebase::rebase(path, from, to)) rawMoves.emplace_back(path, *target);
  }
  for (const auto& [path, target] : rawMoves) {
    json raw = unreadable_.at(path);
    unreadable_.erase(path);
    if (!compositions_.contains(target)) unreadable_[target] = std::move(raw);
    cleared_.set(path, now);
    ++count;
  }
  if (count > 0) {
    if (auto failure = persist()) return failure;
  }
  return count;
}

Failure CompositionStore::replace(const Table& compositions) {
  const double now = clock();
  compositions_ = SharedTable(compositions, "whole compositions copy");
  Stamps stamps;
  for (const auto& [path, composition] : compositions) stamps.emplace_hint(stamps.end(), path, now);
  savedAt_ = SharedStamps(stamps);
  cleared_.clear();
  unreadable_.clear();
  return persist();
}

Failure CompositionStore::removeAll() {
  if (compositions_.empty() && unreadable_.empty()) return {};
  takeSessionBackup();
  const double now = clock();
  std::vector<SharedStamps::Entry> tombstones;
  tombstones.reserve(compositions_.size());
  for (const auto& [path, composition] : compositions_) tombstones.emplace_back(path, now);
  cleared_ = cleared_.setting(std::move(tombstones));
  compositions_.clear();
  savedAt_.clear();
  unreadable_.clear();
  return persist();
}
