#pragma once
// Owns the current settings and settings.json: loads once at creation with recovery from a backup
// of the last good bytes, writes every change atomically after proving it reads back, and keeps the
// backup at most 5 seconds behind. Main thread only; the file and its backup are written on the
// shared StoreWriter, off the main thread.
#include "platform/files/Failure.h"
#include "platform/queues/Clock.h"
#include "platform/queues/MainQueue.h"
#include "state/AppSettings.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class SettingsStore {
 public:
  enum class LoadOutcome { noFile, ok, restoredFromBackup, unreadable };
  // Runs work after a delay in seconds and returns its cancel handle.
  using Scheduler = std::function<MainQueue::Handle(double, MainQueue::Work)>;
  // Hears, on the main thread, whether the settings reached the disk.
  using Saved = std::function<void(const Failure&)>;

  static const char* const restoredNotice;
  static const char* const restoredWithoutCopyNotice;
  static const char* const unreadableNotice;
  // An unreadable file whose bytes could not be kept stays as it is and nothing is written over it.
  static std::string leftInPlaceNotice(bool lastGoodSettings);

  // settings.json in the support folder (created when missing).
  SettingsStore();
  explicit SettingsStore(std::string filePath, Clock::WallClock now = Clock::system(),
                         Scheduler schedule = MainQueue::asyncAfter);
  ~SettingsStore();
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  const AppSettings& settings() const { return settings_; }
  const std::string& filePath() const { return filePath_; }
  std::string backupPath() const { return filePath_ + ".bak"; }
  // The newest unreadable copy; older ones are kept as dated copies beside it.
  std::string unreadableCopyPath() const { return filePath_ + ".bak-unreadable"; }
  LoadOutcome loadOutcome() const { return loadOutcome_; }
  const std::optional<std::string>& pendingNotice() const { return pendingNotice_; }
  // Returns the notice once and clears it.
  std::optional<std::string> takePendingNotice();
  // True when the file found at load could not be read and no copy of it could be kept: every
  // update then fails rather than overwrite it.
  bool writesBlocked() const { return writesBlocked_; }

  void load();
  // Takes the settings at once and writes them; a failure says why they did not reach the disk
  // (they are kept while the app runs). It is returned when known at once (settings that cannot be
  // written, or a writer without a background queue) and always handed to saved.
  Failure update(const AppSettings& settings, Saved saved = {});
  // Writes the settings and keeps them only once they are on disk: a failure changes nothing
  // (unless another change came meanwhile, which carried them). Answered as update is.
  Failure updateIfSaved(const AppSettings& settings, Saved saved = {});
  void writeBackupNow(std::string bytes);  // by value: callers pass the pending bytes it clears
  void scheduleBackup(const std::string& bytes);
  // At termination: writes a backup still waiting for its delayed write.
  void flushBackup();

  static std::optional<AppSettings> decode(const std::string& bytes);

 private:
  // False when the bytes could not be kept.
  bool keepUnreadableCopy(const std::string& bytes);
  Failure failUpdate(const std::string& reason);
  Failure write(const AppSettings& settings, Saved saved);

  std::string filePath_;
  Clock::WallClock now_;
  Scheduler schedule_;
  AppSettings settings_;
  LoadOutcome loadOutcome_ = LoadOutcome::noFile;
  std::optional<std::string> pendingNotice_;
  Clock::Date lastBackupAt_ = Clock::distantPast();
  std::optional<std::string> pendingBackupData_;
  bool trailingBackupScheduled_ = false;
  MainQueue::Handle trailingBackup_;
  bool writesBlocked_ = false;
  // Counts changes, so a failed write takes back only settings nothing changed since.
  long long changes_ = 0;
  // Cleared when the store goes: an outcome arriving later tells nobody.
  std::shared_ptr<SettingsStore*> alive_ = std::make_shared<SettingsStore*>(this);
};
