/*
 * Keeps the rename entries in memory and rewrites the whole file when they change. A rename enters
 * through begin(), advances through setPhase() or leaves through removeUnfinished(); all three go
 * through changeAndSave(), which edits and encodes under the lock and writes after releasing it.
 * Because of that gap two changing threads could write an older state over a newer one, so changes
 * must come one at a time. Readers get copies taken under the same lock.
 */
#include "projects/RenameJournal.h"

#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/formats/JsonDecode.h"
#include "platform/queues/Log.h"
#include "platform/queues/TimeStamp.h"
#include "projects/RenameReplay.h"
#include "state/UnreadableStateBackup.h"

using nlohmann::json;

namespace {

constexpr double keptSeconds = 15552000;  // 180 days

// Finished entries do not match, so renaming the same pair again leaves the record of the earlier
// rename alone.
bool samePair(const RenameJournal::Entry& e, const std::string& from, const std::string& to) {
  return e.phase != RenameJournal::Phase::done && e.from == from && e.to == to;
}

}  // namespace

const char* const RenameJournal::leftInPlaceNotice =
    "Your record of project renames could not be read and no copy of it could be kept, so it was left as it is. "
    "Projects can't be renamed until it can be read.";

RenameJournal::RenameJournal(std::string file, SecondsClock clock, const KeepCopy& keepCopy, const NoticeSink& notices)
    : file_(std::move(file)), clock_(std::move(clock)) {
  FileIO::createDirectories(Paths::parent(file_))
      .ignore("loading and saving the journal report a folder that is missing");
  // Runs without the lock, as no other thread can know the object yet.
  load(keepCopy, notices);
}

std::string RenameJournal::standardFile() { return Paths::join(Folders::supportFolder(), "project-renames.json"); }

RenameJournal::SecondsClock RenameJournal::wallClock() {
  return [] { return TimeStamp::secondsSince1970(Clock::now()); };
}

RenameJournal::KeepCopy RenameJournal::datedCopy() {
  return [](const std::string& file) { return UnreadableStateBackup::keepCopy(file, Clock::now()); };
}

const char* RenameJournal::phaseName(Phase phase) {
  switch (phase) {
    case Phase::intent:
      return "intent";
    case Phase::disk:
      return "disk";
    case Phase::done:
      return "done";
  }
  return "intent";
}

std::optional<std::vector<RenameJournal::Entry>> RenameJournal::decode(const std::string& bytes) {
  auto value = JsonDecode::parse(bytes);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<Entry> entries;
  try {
    for (const auto& element : *value) {
      JsonDecode::requireObject(element);
      Entry entry;
      std::string phase;
      JsonDecode::require(element, "from", entry.from);
      JsonDecode::require(element, "to", entry.to);
      JsonDecode::require(element, "name", entry.name);
      JsonDecode::require(element, "time", entry.time);
      JsonDecode::require(element, "phase", phase);
      if (phase == "intent") {
        entry.phase = Phase::intent;
      } else if (phase == "disk") {
        entry.phase = Phase::disk;
      } else if (phase == "done") {
        entry.phase = Phase::done;
      } else {
        // An unknown phase refuses the whole file and not just this entry, so load() tries to keep
        // a copy before a save can replace it.
        return std::nullopt;
      }
      auto device = element.find("device");
      auto inode = element.find("inode");
      // The identity counts only when both numbers are there; one alone is ignored and the entry
      // has none.
      if (device != element.end() && inode != element.end()) {
        // get<uint64_t>() would convert a negative or fractional number without complaint, so the
        // type is checked first.
        if (!device->is_number_unsigned() || !inode->is_number_unsigned()) return std::nullopt;
        entry.identity = Identity{device->get<uint64_t>(), inode->get<uint64_t>()};
      }
      entries.push_back(std::move(entry));
    }
  } catch (const JsonDecode::DecodeError&) {
    return std::nullopt;
  }
  return entries;
}

std::string RenameJournal::encode(const std::vector<Entry>& entries) {
  json array = json::array();
  for (const auto& e : entries) {
    json element = {{"from", e.from}, {"to", e.to}, {"name", e.name}, {"time", e.time}, {"phase", phaseName(e.phase)}};
    if (e.identity) {
      element["device"] = e.identity->device;
      element["inode"] = e.identity->inode;
    }
    array.push_back(std::move(element));
  }
  // dump() throws on bytes that are not UTF-8 unless told otherwise; with replace they are written
  // as the replacement character.
  return array.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

void RenameJournal::load(const KeepCopy& keepCopy, const NoticeSink& notices) {
  // Saves cut short by a crash or a kill leave their temporaries behind.
  FileIO::removeStaleTemporaries(file_);
  auto bytes = FileIO::read(file_);
  if (!bytes && !FileIO::existsNoFollow(file_)) return;
  if (bytes) {
    if (auto decoded = decode(*bytes)) {
      entries_ = std::move(*decoded);
      return;
    }
    // An empty file holds no entries to lose, so the journal starts empty and may be written.
    if (bytes->empty()) return;
  }
  const std::string name = Paths::lastComponent(file_);
  // A copy is tried only when the bytes could be read. Once it is kept, the journal starts empty
  // and the next save replaces the file; in the other cases writing stays blocked for the life of
  // this object.
  if (bytes && keepCopy(file_)) {
    Log::write("TAMBRELIX: " + name + " unreadable - a copy was kept");
    return;
  }
  writesBlocked_ = true;
  Log::write("TAMBRELIX: " + name + " unreadable and no copy could be kept - renames are refused");
  if (notices) notices(leftInPlaceNotice);
}

Failure RenameJournal::save() {
  return changeAndSave([](std::vector<Entry>&) { return true; });
}

Failure RenameJournal::changeAndSave(const std::function<bool(std::vector<Entry>&)>& change) {
  // Read once, so one cut-off serves the whole pass. At 20000000 it is 4448000: a finished entry
  // begun at 4447999 is dropped, one begun at 4448000 stays.
  const double now = clock_();
  std::string bytes;
  {
    std::lock_guard hold(lock_);
    // Nothing to change is not a failure: setPhase() without a matching entry ends here with no
    // write.
    if (!change(entries_)) return {};
    // Unfinished entries stay however old: their renames still wait to be finished.
    std::erase_if(entries_, [&](const Entry& e) { return e.phase == Phase::done && e.time < now - keptSeconds; });
    // The change has already been made in memory and stays there; begin() takes its own entry back
    // when it sees the failure.
    if (writesBlocked_) return Failure("the file found at start could not be read or kept aside");
    bytes = encode(entries_);
  }
  return FileIO::writeAtomically(file_, bytes);
}

Failure RenameJournal::begin(const std::string& from, const std::string& to, const std::string& name,
                             std::optional<Identity> identity) {
  auto failure = changeAndSave([&](std::vector<Entry>& entries) {
    std::erase_if(entries, [&](const Entry& e) { return samePair(e, from, to); });
    entries.push_back({from, to, name, clock_(), Phase::intent, identity});
    return true;
  });
  if (failure) {
    // The new entry is still the last: changeAndSave() drops only finished ones, and no other
    // thread changes the list meanwhile. Left in, it would be reported as unfinished although its
    // rename is refused.
    std::lock_guard hold(lock_);
    entries_.pop_back();
  }
  return failure;
}

Failure RenameJournal::setPhase(Phase phase, const std::string& from, const std::string& to) {
  return changeAndSave([&](std::vector<Entry>& entries) {
    // Searched from the back, since a loaded file may hold several unfinished entries of one pair.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      if (!samePair(*it, from, to)) continue;
      it->phase = phase;
      return true;
    }
    return false;
  });
}

Failure RenameJournal::removeUnfinished(const std::string& from, const std::string& to) {
  return changeAndSave([&](std::vector<Entry>& entries) {
    std::erase_if(entries, [&](const Entry& e) { return samePair(e, from, to); });
    return true;
  });
}

std::vector<RenameJournal::Entry> RenameJournal::entries() const {
  std::lock_guard hold(lock_);
  return entries_;
}

std::vector<RenameJournal::Entry> RenameJournal::unfinished() const {
  std::lock_guard hold(lock_);
  std::vector<Entry> open;
  for (const auto& e : entries_)
    if (e.phase != Phase::done) open.push_back(e);
  return open;
}

Session RenameJournal::rebased(const Session& session, std::optional<double> savedAt) const {
  // entries() takes the lock itself and hands back a copy, so the replay runs unlocked. Holding
  // lock_ around this call would deadlock, as the mutex is not recursive.
  return RenameReplay::rebased(entries(), session, savedAt);
}
