#pragma once
// The open session: which file it came from, whether it holds unsaved work, and the operations
// that load, save, replace and protect it (recovery snapshot, Default Session autosave, start-up
// choice). Nothing that holds unsaved work is replaced without asking. Main thread only.
#include "platform/files/FileIO.h"
#include "platform/queues/Clock.h"
#include "sessions/SessionPrompts.h"
#include "sessions/SessionWorkspace.h"
#include "sessions/SessionWriter.h"
#include "sessions/StartupChoice.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class SessionLifecycle {
 public:
  struct Places {
    std::string recoveryFile;
    std::string templateFile;  // the standard Default Session file
  };
  using Bytes = std::string;
  // One step of the autosave throttle: (current, last saved, write) -> whether it wrote.
  using AutosaveStep = std::function<bool(const std::function<std::optional<Bytes>()>&,
                                          const std::function<std::optional<Bytes>()>&, const std::function<bool()>&)>;
  // Starts a repeating one-second timer calling tick on the main thread.
  using RepeatingTimer = std::function<void(std::function<void()> tick)>;
  using PathTest = std::function<bool(const std::string&)>;
  // Runs a piece of work: off the main thread, or queued on it.
  using Runner = std::function<void(std::function<void()> work)>;

  SessionLifecycle(SessionWorkspace& workspace, SessionPrompts& prompts, Places places,
                   Clock::WallClock clock = Clock::system());

  // "recovery.tambrelix" and "template.tambrelix" in the support folder.
  static Places standardPlaces();

  const std::optional<std::string>& currentPath() const { return currentPath_; }
  bool isDefaultSessionMode() const { return defaultMode_; }
  // Work without a file behind it (restored, or left from the previous run) counts as unsaved
  // until it is saved; otherwise the snapshot is compared with the last loaded or saved one.
  bool isDirty() const;
  std::optional<Bytes> comparisonData() const;

  // Loads the file into the workspace. A file that does not read or decode, or that a store could
  // not take, changes nothing, is logged and, with report, shown to the user.
  bool loadSession(const std::string& path, bool report = true);
  // The workspace as it stands is the clean state (a launch that makes no start-up choice).
  void adoptWorkspace() { setBaseline(); }
  // Writes the snapshot; the error text, or none.
  FileIO::Failure writeSession(const std::string& path, bool backupExisting);
  // File > Save and Save As; true when written. A failure is shown to the user.
  bool saveSession();
  bool saveSessionAs();

  // Before unsaved work is replaced: asks Save / Don't Save / Cancel; true when it may go.
  // The Default Session is written instead of asking.
  bool confirmReplace();
  // New Session, and Open / Open Recent / a file opened from the desktop. Both ask first and
  // answer false when the user cancelled. Opening reads, decodes and prepares the file with the
  // background runner and restores it with the main-thread one; a later open or load supersedes
  // one still being read.
  bool newSession();
  bool openSession(const std::string& path);
  // Until set, both run the work at once. The recovery copy and the Default Session's autosave
  // are written with the same runners.
  void setRunners(Runner background, Runner mainThread);

  // The folder that holds the open file was renamed, so the file is now at path: the title and the
  // recent list follow; its unsaved state does not change.
  void sessionFileMoved(const std::string& path);

  // Every few seconds: keeps the recovery copy while the session is dirty, removes it otherwise.
  // The copy is written in the background, and only when its content changed since the last one.
  void updateRecoverySnapshot(bool dirty);
  void clearRecoverySnapshot();
  void restoreFromRecoverySnapshot();
  // At quit: waits for the writes still running, then keeps the recovery copy up to date on disk
  // (keep) or removes it.
  void settleRecoverySnapshot(bool keep);

  void applyStartupChoice(const StartupChoice& choice);
  // Save Default Session: the workspace becomes the standard Default Session file (the file it
  // replaces is copied beside it first) and the setting names that file. The open session, its
  // file, its unsaved state and the mode stay as they are. False when nothing was written.
  bool setCurrentAsTemplate();

  // The timer and throttle the Default Session autosave uses; set once by the owner.
  void setAutosave(RepeatingTimer timer, AutosaveStep step);
  void startDefaultAutosaveIfNeeded();
  // The throttle's write hands the Default Session to the background writer; no check starts
  // while it runs, and one that failed is tried again no sooner than the throttle's wait.
  void autosaveTick();
  // The Default Session's folder is missing (an unplugged disk): it is neither cleared nor written.
  bool isDefaultSessionOffline() const { return defaultOffline_; }

  // Tests and probes replace how folders are found.
  void setFolderExists(PathTest folderExists) { folderExists_ = std::move(folderExists); }

  // Failed background writes (recovery copy, Default Session autosave) in a row before the user is told.
  static constexpr int failuresBeforeNotice = 2;

 private:
  struct Read {
    std::unique_ptr<SessionWorkspace::Prepared> prepared;
    std::string error;
  };
  // Any thread.
  static Read readAndPrepare(const std::string& path, const SessionWorkspace::Preparer& prepare);
  // The reason a load failed (logged), or none when the session is in place.
  Failure loadOrWhy(const std::string& path);
  Failure finishLoad(const std::string& path, Read read);
  // A failure is reported as one where no session is open yet.
  bool loadAtStartup(const std::string& path);
  void setBaseline();
  void leaveUntitledUnsaved();
  bool startAutosave();
  // later: the outcome arrived after the throttle's step had ended.
  void autosaveFinished(const std::string& path, const Bytes& written, int epoch, const FileIO::Failure& failure,
                        bool later);
  void recoveryFinished(const FileIO::Failure& failure);
  // Writes the recovery copy when its content differs from the last one handed to the writer.
  void writeRecoveryIfChanged(bool now);
  void createDefaultSession(const std::string& path, bool backupExisting);
  // Empties the workspace as a clean untitled session.
  void startNew();
  bool defaultFolderMissing(const std::string& path) const;
  void enterDefaultOffline(const std::string& path);

  SessionWorkspace& workspace_;
  SessionPrompts& prompts_;
  Places places_;
  Clock::WallClock clock_;
  PathTest folderExists_;

  std::optional<std::string> currentPath_;
  std::optional<Bytes> baseline_;
  bool unsavedWithoutFile_ = false;
  bool defaultMode_ = false;
  bool defaultOffline_ = false;

  SessionWriter writer_;
  // Moves on whenever the baseline or the file changes; a background autosave that finishes
  // after such a change leaves them alone.
  int baselineEpoch_ = 0;
  // The content of the recovery copy last handed to the writer; none when it must be written.
  std::optional<Bytes> recoveryContent_;
  std::optional<Clock::Date> autosaveRetryAt_;

  int recoveryFailures_ = 0;
  bool recoveryNoticeShown_ = false;
  int autosaveFailures_ = 0;
  bool autosaveNoticeShown_ = false;
  // A snapshot that could not be restored nor copied aside is neither replaced nor deleted.
  bool recoveryPinned_ = false;

  Runner background_;
  Runner mainThread_;
  // Counts loads; an open still being read holds it weakly, so it finishes only while it is the
  // newest load and this object lives.
  std::shared_ptr<int> loads_ = std::make_shared<int>(0);

  RepeatingTimer timer_;
  AutosaveStep autosaveStep_;
  bool timerStarted_ = false;
};
