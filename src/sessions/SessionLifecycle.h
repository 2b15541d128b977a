#pragma once
// The open session: which file it came from, whether it holds unsaved work, and the operations
// that load, save, replace and protect it (recovery snapshot, Default Session autosave, start-up
// choice). Nothing that holds unsaved work is replaced without asking. Main thread only: whatever
// grows with the session (its encoding, comparisons, writes and syncs) runs on the session writer
// from a copy of the workspace taken on the main thread.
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
#include <vector>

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
  // until it is saved; otherwise the workspace's revision is compared with the one last loaded or
  // saved. A different revision is unsaved until a comparison of the content, started in the
  // background, finds it equal to the saved one (a change undone): from then on it is clean.
  bool isDirty();

  // Loads the file into the workspace. A file that does not read or decode, or that a store could
  // not take, changes nothing, is logged and, with report, shown to the user. With runners set,
  // the file is read, decoded and planned off the main thread while the main loop runs.
  bool loadSession(const std::string& path, bool report = true);
  // The workspace as it stands is the clean state (a launch that makes no start-up choice).
  void adoptWorkspace() { setBaseline(); }
  // Writes the snapshot with the writer; done hears the error text, or none, on the main thread.
  using Written = std::function<void(const FileIO::Failure&)>;
  void writeSession(const std::string& path, bool backupExisting, Written done = {});
  // File > Save and Save As; done(true) when written. A failure is shown to the user.
  using Outcome = std::function<void(bool)>;
  void saveSession(Outcome done = {});
  void saveSessionAs(Outcome done = {});

  // Before unsaved work is replaced: asks Save / Don't Save / Cancel; then(true) when it may go.
  // The Default Session is written instead of asking.
  void confirmReplace(Outcome then);
  // New Session, and Open / Open Recent / a file opened from the desktop. Both ask first; done
  // hears false when the user cancelled. Opening reads, decodes and prepares the file with the
  // background runner and restores it with the main-thread one; a later open or load supersedes
  // one still being read. The library takes an opened session's folders on its own queue: Save,
  // Save As, Save Default Session, New, Open and the quit's settling asked before the session is in
  // place wait for it, and the dirty check, recovery copy and autosave let it be.
  void newSession(Outcome done = {});
  void openSession(const std::string& path, Outcome done = {});
  // Until set, both run the work at once. The writes, the recovery copy and the Default
  // Session's autosave go through the writer with the same runners.
  void setRunners(Runner background, Runner mainThread);

  // The folder that holds the open file was renamed, so the file is now at path: the title and the
  // recent list follow; its unsaved state does not change.
  void sessionFileMoved(const std::string& path);

  // Every few seconds: keeps the recovery copy while the session is dirty, removes it otherwise.
  // The copy is written in the background, and only when its content changed since the last one.
  void updateRecoverySnapshot(bool dirty);
  void clearRecoverySnapshot();
  void restoreFromRecoverySnapshot();
  // At quit: keeps the recovery copy up to date on disk (keep) or removes it; done runs on the
  // main thread once that and every write handed over before have ended.
  void settleRecoverySnapshot(bool keep, std::function<void()> done = {});

  void applyStartupChoice(const StartupChoice& choice);
  // Save Default Session: the workspace becomes the standard Default Session file (the file it
  // replaces is copied beside it first) and the setting names that file. The open session, its
  // file, its unsaved state and the mode stay as they are. done(false) when nothing was written.
  void setCurrentAsTemplate(Outcome done = {});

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
    std::shared_ptr<SessionWorkspace::Prepared> prepared;
    std::string error;
  };
  using Finished = std::function<void(Failure)>;
  // Any thread.
  static Read readAndPrepare(const std::string& path, const SessionWorkspace::Preparer& prepare);
  // The reason a load failed (logged), or none when the session is in place. With runners set, the
  // main loop runs while the file is read and put in place (used before the window exists).
  Failure loadOrWhy(const std::string& path);
  // Puts what was read in place; done hears the reason it failed (logged), or none, once the
  // workspace holds it. A restore still under way is finished first.
  void finishLoad(const std::string& path, Read read, Finished done);
  // Work on the file system made at start, before the window: off the main thread while the main
  // loop runs, with runners set; else at once.
  template <class Result>
  Result awayFromMainThread(std::function<Result()> work);
  // While a restore is put in place, work that reads or replaces the workspace waits for its end:
  // true when work was kept for then.
  bool deferWhileRestoring(std::function<void()> work);
  void restoreEnded();
  // A failure is reported as one where no session is open yet.
  bool loadAtStartup(const std::string& path);
  // The comparison encoding of a saved state, filled in by a writer job and read only by later ones.
  using Content = std::shared_ptr<std::optional<Bytes>>;
  // The workspace as it stands becomes the saved state; its encoding is made by the writer.
  void setBaseline();
  void adoptBaseline(SessionWorkspace::Revision revision, Content content);
  // Compares the workspace with the saved state in the background, one comparison at a time.
  void compareWithBaseline(const SessionWorkspace::Revision& now);
  void leaveUntitledUnsaved();
  void askBeforeReplace(Outcome then);
  void saveTo(const std::string& path, Outcome done);
  bool startAutosave();
  // later: the outcome arrived after the throttle's step had ended.
  void autosaveFinished(const std::string& path, const SessionWorkspace::Revision& revision, const Content& written,
                        int epoch, const FileIO::Failure& failure, bool later);
  void recoveryFinished(const FileIO::Failure& failure);
  // Hands the recovery copy to the writer when the workspace changed since the last one.
  void writeRecoveryIfChanged();
  void createDefaultSession(const std::string& path, bool backupExisting);
  // Empties the workspace as a clean untitled session.
  void startNew();
  // Reads and prepares the file in the background, then puts it in place.
  void openNow(const std::string& path);
  bool defaultFolderMissing(const std::string& path) const;
  void enterDefaultOffline(const std::string& path);

  SessionWorkspace& workspace_;
  SessionPrompts& prompts_;
  Places places_;
  Clock::WallClock clock_;
  PathTest folderExists_;

  std::optional<std::string> currentPath_;
  struct Baseline {
    SessionWorkspace::Revision revision;
    Content content;
  };
  std::optional<Baseline> baseline_;
  // A revision a comparison found different from the saved state: asked again, no new comparison.
  std::optional<SessionWorkspace::Revision> changedRevision_;
  bool comparing_ = false;
  bool unsavedWithoutFile_ = false;
  bool defaultMode_ = false;
  bool defaultOffline_ = false;

  SessionWriter writer_;
  // Moves on whenever the baseline or the file changes; a background autosave or comparison that
  // finishes after such a change leaves them alone.
  int baselineEpoch_ = 0;
  // Moves on with every load, new session and restore: a save that finishes after one of them
  // leaves the open session alone.
  int workspaceEpoch_ = 0;
  // The revision of the recovery copy last handed to the writer; none when it must be written.
  std::optional<SessionWorkspace::Revision> recoveryRevision_;
  std::optional<Clock::Date> autosaveRetryAt_;

  int recoveryFailures_ = 0;
  bool recoveryNoticeShown_ = false;
  int autosaveFailures_ = 0;
  bool autosaveNoticeShown_ = false;
  // A snapshot that could not be restored nor copied aside is neither replaced nor deleted.
  bool recoveryPinned_ = false;

  Runner background_;
  Runner mainThread_;
  bool restoring_ = false;
  bool dirtyBeforeRestore_ = false;
  std::vector<std::function<void()>> afterRestore_;
  // Counts loads; an open still being read holds it weakly, so it finishes only while it is the
  // newest load and this object lives.
  std::shared_ptr<int> loads_ = std::make_shared<int>(0);

  RepeatingTimer timer_;
  AutosaveStep autosaveStep_;
  bool timerStarted_ = false;
};
