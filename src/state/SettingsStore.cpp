/*
 * Holds the settings in memory and moves them to and from a JSON file with a backup beside it.
 * load tries the file, then the backup, and leaves an outcome, a notice and a flag that can block
 * later writes. update and updateIfSaved change the settings in memory first, then call write,
 * which checks the encoded bytes, gives them to the shared StoreWriter and, once they are written,
 * passes them to scheduleBackup. Write callbacks reach the store through alive_, which the
 * destructor clears.
 */
#include "state/SettingsStore.h"

#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/files/StoreWriter.h"
#include "platform/formats/JsonDecode.h"
#include "platform/queues/Log.h"
#include "platform/queues/TimeStamp.h"
#include "state/UnreadableStateBackup.h"

#include <chrono>

const char* const SettingsStore::restoredNotice =
    "Your settings file was damaged \u2014 the last good settings were restored. The damaged file was kept as "
    "settings.json.bak-unreadable.";
const char* const SettingsStore::restoredWithoutCopyNotice =
    "Your settings file was damaged \u2014 the last good settings were restored.";
const char* const SettingsStore::unreadableNotice =
    "Your settings file couldn't be read, so TAMBRELIX started with default settings. Your sessions and library "
    "are untouched.";

std::string SettingsStore::leftInPlaceNotice(bool lastGoodSettings) {
  return std::string(
             "Your settings file couldn't be read and no copy of it could be kept, so it was left as it is. "
             "TAMBRELIX started with ") +
         (lastGoodSettings ? "the last good settings" : "default settings") +
         "; changes to settings can't be saved until the file can be read. Your sessions and library are untouched.";
}

namespace {

std::string defaultFile() {
  return Folders::preparedSupportFile(Paths::join(Folders::supportFolder(), "settings.json"));
}

}  // namespace

SettingsStore::SettingsStore() : SettingsStore(defaultFile()) {}

SettingsStore::SettingsStore(std::string filePath, Clock::WallClock now, Scheduler schedule)
    : filePath_(std::move(filePath)), now_(std::move(now)), schedule_(std::move(schedule)) {
  load();
}

// The callbacks share the cell alive_ points to, so clearing it tells them the store is gone. A
// backup still waiting is cancelled, not written; flushBackup has to run before this to keep it.
SettingsStore::~SettingsStore() {
  *alive_ = nullptr;
  if (trailingBackup_) trailingBackup_->cancel();
}

std::optional<std::string> SettingsStore::takePendingNotice() {
  auto notice = std::move(pendingNotice_);
  // A moved-from optional still counts as holding a value; without the reset the next call would
  // return a hollow notice.
  pendingNotice_.reset();
  return notice;
}

std::optional<AppSettings> SettingsStore::decode(const std::string& bytes) {
  if (bytes.empty()) return std::nullopt;
  auto value = JsonDecode::parse(bytes);
  if (!value) return std::nullopt;
  try {
    return AppSettings::fromJson(*value);
  } catch (const JsonDecode::DecodeError&) {
    return std::nullopt;
  }
}

void SettingsStore::load() {
  // Writes cut short by a crash or a kill leave their temporaries behind.
  FileIO::removeStaleTemporaries(filePath_);
  FileIO::removeStaleTemporaries(backupPath());
  // With no file the settings stay as they are and the backup is not consulted.
  if (!FileIO::exists(filePath_)) {
    loadOutcome_ = LoadOutcome::noFile;
    return;
  }
  // Stays -1 in the log when the file could not be read at all, as against 0 for an empty one.
  long long byteCount = -1;
  // Empty bytes hold nothing to lose; bytes that could not be read or kept are the only record.
  bool kept = false;
  auto bytes = FileIO::read(filePath_);
  if (bytes) {
    if (auto decoded = decode(*bytes)) {
      settings_ = *decoded;
      loadOutcome_ = LoadOutcome::ok;
      // The first good load creates the backup; one that exists is left for later saves to
      // replace.
      if (!FileIO::exists(backupPath())) writeBackupNow(*bytes);
      return;
    }
    kept = !bytes->empty() && keepUnreadableCopy(*bytes);
    byteCount = (long long)bytes->size();
  }
  // Blocked when the read failed, or when there were bytes and no copy was kept. An empty file
  // does not block, since writing over it loses nothing.
  writesBlocked_ = !bytes || (!bytes->empty() && !kept);
  Log::writef("TAMBRELIX: settings.json unreadable (%lld bytes)", byteCount);
  auto backup = FileIO::read(backupPath());
  auto restored = backup ? decode(*backup) : std::nullopt;
  if (restored) settings_ = *restored;
  loadOutcome_ = restored ? LoadOutcome::restoredFromBackup : LoadOutcome::unreadable;
  if (writesBlocked_) {
    pendingNotice_ = leftInPlaceNotice(restored.has_value());
    return;
  }
  if (!restored) {
    pendingNotice_ = unreadableNotice;
    return;
  }
  // Puts the backup's own bytes back, already proved by decode. A failure is just logged: the
  // restored settings are in memory either way.
  if (auto failure = FileIO::writeAtomically(filePath_, *backup))
    Log::write("TAMBRELIX: settings.json not restored from its backup: " + *failure);
  pendingNotice_ = kept ? restoredNotice : restoredWithoutCopyNotice;
}

// The newest damaged bytes go to the undated copy the notice names; an older, different copy
// there is first moved to a dated name, so a second damage never destroys the first.
bool SettingsStore::keepUnreadableCopy(const std::string& bytes) {
  std::string copy = unreadableCopyPath();
  auto previous = FileIO::read(copy);
  // The same damaged bytes met again at a later start need no second copy.
  if (previous && *previous == bytes) return true;
  if (previous && !previous->empty()) {
    // The older copy is dated by its own modification time, or by the present when that cannot be
    // read.
    double madeAt = FileIO::modificationTime(copy).value_or(TimeStamp::secondsSince1970(now_()));
    std::string dated = UnreadableStateBackup::freeCopyPath(filePath_, TimeStamp::fromSecondsSince1970(madeAt));
    if (FileIO::renameNoReplace(copy, dated)) {
      // The older copy could not be moved: it stays, and the new bytes get a dated name instead.
      bool written = !FileIO::writeAtomically(UnreadableStateBackup::freeCopyPath(filePath_, now_()), bytes);
      UnreadableStateBackup::prune(filePath_);
      return written;
    }
    UnreadableStateBackup::prune(filePath_);
  }
  return !FileIO::writeAtomically(copy, bytes);
}

Failure SettingsStore::failUpdate(const std::string& reason) {
  Log::write("TAMBRELIX: settings not saved - " + reason);
  return Failure(reason);
}

Failure SettingsStore::update(const AppSettings& settings, Saved saved) {
  settings_ = settings;
  ++changes_;
  return write(settings, std::move(saved));
}

Failure SettingsStore::updateIfSaved(const AppSettings& settings, Saved saved) {
  // Taken at once, so a change asked for meanwhile builds on them; taken back if the write fails.
  auto before = settings_;
  // Marks this change. If it is number 5 and another update makes the count 6 before the write
  // fails, the numbers differ and the newer settings stay.
  const long long change = ++changes_;
  settings_ = settings;
  return write(settings, [alive = alive_, before, change, saved = std::move(saved)](const Failure& failure) {
    auto* self = *alive;
    if (failure && self && self->changes_ == change) self->settings_ = before;
    if (saved) saved(failure);
  });
}

Failure SettingsStore::write(const AppSettings& settings, Saved saved) {
  // Answers both ways, through saved and the return value, before write returns. It must not be
  // used once saved has been moved into the writer's callback below.
  auto refuse = [&](const std::string& reason) {
    auto failure = failUpdate(reason);
    if (saved) saved(failure);
    return failure;
  };
  nlohmann::json value = settings.toJson();
  std::string bytes;
  if (writesBlocked_) return refuse(Paths::lastComponent(filePath_) + " could not be read and is left as it is");
  // nlohmann writes NaN and infinity as null, so the number would be lost without an error.
  if (!JsonDecode::allNumbersFinite(value)) return refuse("a number is not finite");
  // dump throws on text that is not valid UTF-8.
  try {
    bytes = value.dump(2) + "\n";
  } catch (const nlohmann::json::exception& e) {
    return refuse(std::string("encoding failed: ") + e.what());
  }
  // Bytes that load would reject must not replace a file that can be read.
  if (!decode(bytes)) return refuse("encoded form does not decode");
  // Shared because the callback may run after this call has returned. No value means not answered
  // yet, an empty Failure means written; both return as no failure, so that result alone does not
  // prove the settings are on disk.
  auto answered = std::make_shared<std::optional<Failure>>();
  StoreWriter::shared().write(
      filePath_, [file = filePath_, bytes] { return FileIO::writeAtomically(file, bytes); },
      [alive = alive_, bytes, answered, saved = std::move(saved),
       name = Paths::lastComponent(filePath_)](const Failure& written) {
        Failure failure = written ? Failure("could not write " + name + ": " + *written) : Failure{};
        if (failure) Log::write("TAMBRELIX: settings not saved - " + *failure);
        if (auto* self = *alive; self && !failure) self->scheduleBackup(bytes);
        *answered = failure;
        // Called even when the store is gone, so saved must not count on it.
        if (saved) saved(failure);
      });
  // Set only when the writer wrote at once.
  return answered->value_or(Failure{});
}

void SettingsStore::writeBackupNow(std::string bytes) {
  pendingBackupData_.reset();
  // Set when the backup is handed over, not when it is written, so a failed one also starts the 5
  // seconds.
  lastBackupAt_ = now_();
  StoreWriter::shared().write(backupPath(), [file = backupPath(), bytes = std::move(bytes)] {
    if (auto failure = FileIO::writeAtomically(file, bytes)) {
      Log::write("TAMBRELIX: settings backup not written: " + *failure);
      return failure;
    }
    return Failure{};
  });
}

// After a backup at second 0, a save at second 1 starts a timer and one at second 3 just replaces
// the waiting bytes, which go out at second 6. A save at 5.5 would write at once and clear them,
// and the timer would find nothing to do.
void SettingsStore::scheduleBackup(const std::string& bytes) {
  if (now_() - lastBackupAt_ >= std::chrono::seconds(5)) {
    writeBackupNow(bytes);
    return;
  }
  pendingBackupData_ = bytes;
  if (trailingBackupScheduled_) return;
  trailingBackupScheduled_ = true;
  // The destructor cancels this, so the block never runs on a store that is gone.
  trailingBackup_ = schedule_(5.0, [this] {
    trailingBackupScheduled_ = false;
    if (pendingBackupData_) writeBackupNow(*pendingBackupData_);
  });
}

void SettingsStore::flushBackup() {
  // The cancelled block can no longer reset this flag; left set, it would keep scheduleBackup from
  // starting another timer.
  trailingBackupScheduled_ = false;
  if (trailingBackup_) trailingBackup_->cancel();
  if (pendingBackupData_) writeBackupNow(*pendingBackupData_);
}
