#include "state/SettingsStore.h"

#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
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

SettingsStore::~SettingsStore() {
  if (trailingBackup_) trailingBackup_->cancel();
}

std::optional<std::string> SettingsStore::takePendingNotice() {
  auto notice = std::move(pendingNotice_);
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
  if (!FileIO::exists(filePath_)) {
    loadOutcome_ = LoadOutcome::noFile;
    return;
  }
  long long byteCount = -1;
  // Empty bytes hold nothing to lose; bytes that could not be read or kept are the only record.
  bool kept = false;
  auto bytes = FileIO::read(filePath_);
  if (bytes) {
    if (auto decoded = decode(*bytes)) {
      settings_ = *decoded;
      loadOutcome_ = LoadOutcome::ok;
      if (!FileIO::exists(backupPath())) writeBackupNow(*bytes);
      return;
    }
    kept = !bytes->empty() && keepUnreadableCopy(*bytes);
    byteCount = (long long)bytes->size();
  }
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
  if (auto failure = FileIO::writeAtomically(filePath_, *backup))
    Log::write("TAMBRELIX: settings.json not restored from its backup: " + *failure);
  pendingNotice_ = kept ? restoredNotice : restoredWithoutCopyNotice;
}

// The newest damaged bytes go to the undated copy the notice names; an older, different copy
// there is first moved to a dated name, so a second damage never destroys the first.
bool SettingsStore::keepUnreadableCopy(const std::string& bytes) {
  std::string copy = unreadableCopyPath();
  auto previous = FileIO::read(copy);
  if (previous && *previous == bytes) return true;
  if (previous && !previous->empty()) {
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

Failure SettingsStore::update(const AppSettings& settings) {
  settings_ = settings;
  return write(settings);
}

Failure SettingsStore::updateIfSaved(const AppSettings& settings) {
  auto failure = write(settings);
  if (!failure) settings_ = settings;
  return failure;
}

Failure SettingsStore::write(const AppSettings& settings) {
  nlohmann::json value = settings.toJson();
  std::string bytes;
  if (writesBlocked_) return failUpdate(Paths::lastComponent(filePath_) + " could not be read and is left as it is");
  if (!JsonDecode::allNumbersFinite(value)) return failUpdate("a number is not finite");
  try {
    bytes = value.dump(2) + "\n";
  } catch (const nlohmann::json::exception& e) {
    return failUpdate(std::string("encoding failed: ") + e.what());
  }
  if (!decode(bytes)) return failUpdate("encoded form does not decode");
  if (auto failure = FileIO::writeAtomically(filePath_, bytes))
    return failUpdate("could not write " + Paths::lastComponent(filePath_) + ": " + *failure);
  scheduleBackup(bytes);
  return {};
}

void SettingsStore::writeBackupNow(std::string bytes) {
  pendingBackupData_.reset();
  lastBackupAt_ = now_();
  if (auto failure = FileIO::writeAtomically(backupPath(), bytes))
    Log::write("TAMBRELIX: settings backup not written: " + *failure);
}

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
  trailingBackupScheduled_ = false;
  if (trailingBackup_) trailingBackup_->cancel();
  if (pendingBackupData_) writeBackupNow(*pendingBackupData_);
}
