#include "sessions/SessionLifecycle.h"

#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/queues/Log.h"
#include "sessions/DefaultAutosaveGate.h"
#include "sessions/DefaultSessionPlan.h"
#include "sessions/DefaultSessionRepair.h"
#include "sessions/SessionStore.h"
#include "state/UnreadableStateBackup.h"

namespace {

const char* const recoveryFailureNotice =
    "Your unsaved work could not be copied to the recovery file, so it is not protected against a crash. "
    "Save the session to keep it.";

}  // namespace

SessionLifecycle::SessionLifecycle(SessionWorkspace& workspace, SessionPrompts& prompts, Places places,
                                   Clock::WallClock clock)
    : workspace_(workspace),
      prompts_(prompts),
      places_(std::move(places)),
      clock_(std::move(clock)),
      folderExists_([](const std::string& folder) { return FileIO::isDirectory(folder); }) {
  // The files this object keeps: what a kill left of their saves goes when it starts.
  SessionStore::sweepTemporaries(places_.recoveryFile);
  SessionStore::sweepTemporaries(places_.templateFile);
}

SessionLifecycle::Places SessionLifecycle::standardPlaces() {
  const std::string folder = Folders::supportFolder();
  return {Paths::join(folder, "recovery.tambrelix"), Paths::join(folder, "template.tambrelix")};
}

std::optional<SessionLifecycle::Bytes> SessionLifecycle::comparisonData() const {
  // Even a session the file cannot carry compares by what it holds: its save is tried and its
  // failure told, never skipped.
  return workspace_.snapshot().comparisonEncoding();
}

bool SessionLifecycle::isDirty() const {
  if (unsavedWithoutFile_) return true;
  if (!baseline_) return false;
  auto current = comparisonData();
  return !current || *current != *baseline_;
}

void SessionLifecycle::setBaseline() {
  ++baselineEpoch_;
  baseline_ = comparisonData();
  unsavedWithoutFile_ = false;
}

void SessionLifecycle::leaveUntitledUnsaved() {
  ++baselineEpoch_;
  currentPath_.reset();
  baseline_.reset();
  unsavedWithoutFile_ = true;
}

SessionLifecycle::Read SessionLifecycle::readAndPrepare(const std::string& path,
                                                        const SessionWorkspace::Preparer& prepare) {
  Read read;
  SessionStore::sweepTemporaries(path);
  const auto modified = FileIO::modificationTime(path);
  auto session = Session::read(path);
  if (!session) {
    read.error = session.reason();
    return read;
  }
  read.prepared = prepare(*session, modified, &read.error);
  if (!read.prepared && read.error.empty()) read.error = "the file is not a TAMBRELIX session";
  return read;
}

bool SessionLifecycle::loadSession(const std::string& path, bool report) {
  auto failure = loadOrWhy(path);
  if (failure && report) prompts_.reportLoadFailure(path, *failure);
  return !failure;
}

Failure SessionLifecycle::loadOrWhy(const std::string& path) {
  ++*loads_;
  return finishLoad(path, readAndPrepare(path, workspace_.preparer()));
}

bool SessionLifecycle::loadAtStartup(const std::string& path) {
  auto failure = loadOrWhy(path);
  if (failure) prompts_.reportStartupLoadFailure(path, *failure, std::nullopt);
  return !failure;
}

Failure SessionLifecycle::finishLoad(const std::string& path, Read read) {
  if (auto failure = read.prepared ? workspace_.restore(*read.prepared) : Failure(std::move(read.error))) {
    Log::write("TAMBRELIX: loadSession failed: " + *failure);
    return failure;
  }
  currentPath_ = path;
  const auto templatePath = workspace_.templateSessionPath();
  defaultMode_ = templatePath && *templatePath == path;
  if (defaultMode_) {
    defaultOffline_ = false;
    startDefaultAutosaveIfNeeded();
  }
  workspace_.addRecentSession(path);
  setBaseline();
  workspace_.sessionLoaded();
  workspace_.contextChanged();
  return {};
}

void SessionLifecycle::setRunners(Runner background, Runner mainThread) {
  writer_.setRunners(background, mainThread);
  background_ = std::move(background);
  mainThread_ = std::move(mainThread);
}

void SessionLifecycle::sessionFileMoved(const std::string& path) {
  if (!currentPath_ || *currentPath_ == path) return;
  currentPath_ = path;
  workspace_.addRecentSession(path);
  workspace_.contextChanged();
}

FileIO::Failure SessionLifecycle::writeSession(const std::string& path, bool backupExisting) {
  // An autosave of the same file still running would otherwise land after this one.
  writer_.wait(path);
  auto failure = SessionStore::save(workspace_.snapshot(), path, backupExisting, clock_());
  if (failure) {
    Log::write("TAMBRELIX: writeSession failed: " + *failure);
    return failure;
  }
  currentPath_ = path;
  workspace_.addRecentSession(path);
  setBaseline();
  workspace_.contextChanged();
  return std::nullopt;
}

bool SessionLifecycle::saveSession() {
  if (!currentPath_) return saveSessionAs();
  const std::string path = *currentPath_;
  if (auto failure = writeSession(path, true)) {
    prompts_.reportSaveFailure(path, *failure);
    return false;
  }
  return true;
}

bool SessionLifecycle::saveSessionAs() {
  auto path = prompts_.chooseSaveLocation();
  if (!path) return false;
  if (auto failure = writeSession(*path, true)) {
    prompts_.reportSaveFailure(*path, *failure);
    return false;
  }
  return true;
}

bool SessionLifecycle::confirmReplace() {
  if (defaultMode_ && !defaultOffline_ && currentPath_) {
    // The Default Session keeps itself; a failed write falls back to asking.
    if (!isDirty() || !writeSession(*currentPath_, true)) return true;
  }
  if (!isDirty()) return true;
  switch (prompts_.askToSaveChanges(currentPath_)) {
    case SessionPrompts::Answer::save:
      return saveSession();
    case SessionPrompts::Answer::dontSave:
      return true;
    case SessionPrompts::Answer::cancel:
      break;
  }
  return false;
}

bool SessionLifecycle::newSession() {
  if (!confirmReplace()) return false;
  startNew();
  return true;
}

void SessionLifecycle::startNew() {
  workspace_.clear();
  currentPath_.reset();
  defaultMode_ = false;
  setBaseline();
  workspace_.sessionLoaded();
  workspace_.contextChanged();
}

bool SessionLifecycle::openSession(const std::string& path) {
  if (!confirmReplace()) return false;
  const int load = ++*loads_;
  std::weak_ptr<int> loads = loads_;
  auto onMain = mainThread_ ? mainThread_ : [](std::function<void()> work) { work(); };
  auto work = [this, path, load, loads, onMain, prepare = workspace_.preparer()] {
    // The file comes from outside and may be large: everything but putting in place what is
    // kept happens here, and the session as read is dropped here too.
    auto read = std::make_shared<Read>(readAndPrepare(path, prepare));
    onMain([this, path, load, loads, read] {
      auto newest = loads.lock();
      if (!newest || *newest != load) return;
      if (auto failure = finishLoad(path, std::move(*read))) prompts_.reportLoadFailure(path, *failure);
    });
  };
  if (background_) {
    background_(std::move(work));
  } else {
    work();
  }
  return true;
}

void SessionLifecycle::updateRecoverySnapshot(bool dirty) {
  if (recoveryPinned_) return;
  if (!dirty) {
    clearRecoverySnapshot();
    return;
  }
  // A copy still being written: the next check writes what changed meanwhile.
  if (writer_.busy(places_.recoveryFile)) return;
  writeRecoveryIfChanged(false);
}

void SessionLifecycle::writeRecoveryIfChanged(bool now) {
  Session snapshot = workspace_.snapshot();
  Bytes content = snapshot.comparisonEncoding();
  if (recoveryContent_ == content) return;
  recoveryContent_ = std::move(content);
  auto write = [snapshot = std::move(snapshot), path = places_.recoveryFile, date = clock_()] {
    return SessionStore::save(snapshot, path, false, date);
  };
  if (now) {
    recoveryFinished(write());
    return;
  }
  writer_.start(places_.recoveryFile, std::move(write),
                [this](const FileIO::Failure& failure) { recoveryFinished(failure); });
}

void SessionLifecycle::recoveryFinished(const FileIO::Failure& failure) {
  if (!failure) {
    recoveryFailures_ = 0;
    recoveryNoticeShown_ = false;
    return;
  }
  // The next check tries again.
  recoveryContent_.reset();
  Log::write("TAMBRELIX: recovery snapshot failed: " + *failure);
  if (++recoveryFailures_ >= failuresBeforeNotice && !recoveryNoticeShown_) {
    recoveryNoticeShown_ = true;
    prompts_.notice(recoveryFailureNotice);
  }
}

void SessionLifecycle::clearRecoverySnapshot() {
  if (recoveryPinned_) return;
  recoveryContent_.reset();
  writer_.remove(places_.recoveryFile);
}

void SessionLifecycle::settleRecoverySnapshot(bool keep) {
  writer_.waitAll();
  if (recoveryPinned_) return;
  if (keep)
    writeRecoveryIfChanged(true);
  else
    clearRecoverySnapshot();
}

void SessionLifecycle::restoreFromRecoverySnapshot() {
  const std::string& file = places_.recoveryFile;
  if (auto failure = loadOrWhy(file)) {
    // It may hold the only copy of the work that could not be restored: its bytes are kept
    // beside it before it goes, and without such a copy it stays.
    std::optional<std::string> copy;
    if (UnreadableStateBackup::hasContent(file)) {
      copy = UnreadableStateBackup::keepCopy(file, clock_());
      if (!copy) {
        recoveryPinned_ = true;
        prompts_.reportStartupLoadFailure(file, *failure, std::nullopt);
        return;
      }
      copy = Paths::lastComponent(*copy);
    }
    prompts_.reportStartupLoadFailure(file, *failure, copy);
    clearRecoverySnapshot();
    return;
  }
  // Until the user saves it somewhere, the restored work exists nowhere else. The snapshot stays
  // until the next one replaces it, so a crash before then can still restore it.
  leaveUntitledUnsaved();
  workspace_.contextChanged();
}

bool SessionLifecycle::defaultFolderMissing(const std::string& path) const {
  return !folderExists_(Paths::parent(path));
}

void SessionLifecycle::enterDefaultOffline(const std::string& path) {
  if (!defaultOffline_) {
    defaultOffline_ = true;
    prompts_.notice("Your Default Session file " + path +
                    " is on a disk that is not available. It was left untouched and is not saved "
                    "until the disk is back.");
  }
}

void SessionLifecycle::createDefaultSession(const std::string& path, bool backupExisting) {
  workspace_.setTemplateSessionPath(path);
  writeSession(path, backupExisting).ignore("writeSession logs it, and the Default Session's autosave writes it again");
  defaultMode_ = true;
  startDefaultAutosaveIfNeeded();
}

void SessionLifecycle::applyStartupChoice(const StartupChoice& choice) {
  switch (choice.kind) {
    case StartupChoice::Kind::recent:
      if (!loadSession(choice.path, false)) {
        prompts_.notice("The session " + choice.path + " could not be opened.");
        leaveUntitledUnsaved();
      }
      break;
    case StartupChoice::Kind::newSession:
      startNew();
      break;
    case StartupChoice::Kind::defaultSession: {
      const auto configured = workspace_.templateSessionPath();
      if (configured && !configured->empty() && !FileIO::exists(*configured) && defaultFolderMissing(*configured)) {
        // Not the standard file, not an empty workspace: the real one is on the missing disk.
        enterDefaultOffline(*configured);
        defaultMode_ = false;
        leaveUntitledUnsaved();
        break;
      }
      const auto plan = DefaultSessionPlan::make(configured, places_.templateFile, workspace_.settingsDamaged());
      switch (plan.kind) {
        case DefaultSessionPlan::Kind::load:
          if (plan.updateSetting) workspace_.setTemplateSessionPath(plan.path);
          loadAtStartup(plan.path);
          break;
        case DefaultSessionPlan::Kind::createEmpty:
          startNew();
          createDefaultSession(plan.path, true);
          break;
        case DefaultSessionPlan::Kind::captureWorkspace:
          createDefaultSession(plan.path, true);
          break;
        case DefaultSessionPlan::Kind::undecodable: {
          const auto outcome = DefaultSessionRepair::inspect(plan.path, clock_());
          switch (outcome.kind) {
            case DefaultSessionRepair::Outcome::Kind::notNeeded:
              loadAtStartup(plan.path);
              break;
            case DefaultSessionRepair::Outcome::Kind::keptCopy:
              prompts_.notice("Your Default Session file couldn't be read \u2014 a copy was kept as " +
                              Paths::lastComponent(outcome.copyPath) +
                              ". Default Session now starts from your current workspace.");
              createDefaultSession(plan.path, false);
              break;
            case DefaultSessionRepair::Outcome::Kind::emptyFile:
              createDefaultSession(plan.path, false);
              break;
            case DefaultSessionRepair::Outcome::Kind::copyFailed:
              prompts_.notice(
                  "Your Default Session file couldn't be read and no copy could be made, so it was left untouched.");
              leaveUntitledUnsaved();
              break;
          }
          break;
        }
      }
      break;
    }
  }
  workspace_.contextChanged();
  workspace_.seedOfflineEntriesFromState();
  startDefaultAutosaveIfNeeded();
}

bool SessionLifecycle::setCurrentAsTemplate() {
  writer_.wait(places_.templateFile);
  if (auto failure = SessionStore::save(workspace_.snapshot(), places_.templateFile, true, clock_())) {
    Log::write("TAMBRELIX: setCurrentAsTemplate failed: " + *failure);
    return false;
  }
  workspace_.setTemplateSessionPath(places_.templateFile);
  return true;
}

void SessionLifecycle::setAutosave(RepeatingTimer timer, AutosaveStep step) {
  timer_ = std::move(timer);
  autosaveStep_ = std::move(step);
}

void SessionLifecycle::startDefaultAutosaveIfNeeded() {
  if (timerStarted_ || !timer_) return;
  timerStarted_ = true;
  timer_([this] { autosaveTick(); });
}

void SessionLifecycle::autosaveTick() {
  const auto templatePath = workspace_.templateSessionPath();
  if (!defaultMode_ || !templatePath || !autosaveStep_) return;
  if (defaultFolderMissing(*templatePath)) {
    // Unplugged during the run: writing now would put an empty file where the disk used to be.
    enterDefaultOffline(*templatePath);
    return;
  }
  defaultOffline_ = false;
  if (writer_.busy(*templatePath) || (autosaveRetryAt_ && clock_() < *autosaveRetryAt_)) return;
  autosaveStep_([this] { return comparisonData(); }, [this] { return baseline_; }, [this] { return startAutosave(); });
}

bool SessionLifecycle::startAutosave() {
  const auto path = workspace_.templateSessionPath();
  if (!defaultMode_ || !path) return false;
  Session snapshot = workspace_.snapshot();
  Bytes content = snapshot.comparisonEncoding();
  // The copy of the file it replaces (read to tell its kind), the write and its syncs: all in
  // the background, as the first autosave of a run may copy a large older file.
  // Written at once (no background runner), the throttle hears how it went; else it hears that
  // the write was handed over, and a failure arriving later sets the wait itself.
  auto handingOver = std::make_shared<bool>(true);
  auto written = std::make_shared<bool>(true);
  writer_.start(
      *path,
      [snapshot = std::move(snapshot), path = *path, date = clock_()] {
        return SessionStore::save(snapshot, path, true, date);
      },
      [this, path = *path, content = std::move(content), epoch = baselineEpoch_, handingOver,
       written](const FileIO::Failure& failure) {
        *written = !failure;
        autosaveFinished(path, content, epoch, failure, !*handingOver);
      });
  *handingOver = false;
  return *written;
}

void SessionLifecycle::autosaveFinished(const std::string& path, const Bytes& written, int epoch,
                                        const FileIO::Failure& failure, bool later) {
  if (failure) {
    Log::write("TAMBRELIX: writeSession failed: " + *failure);
    if (later)
      autosaveRetryAt_ = clock_() + std::chrono::duration_cast<Clock::Date::duration>(
                                        std::chrono::duration<double>(DefaultAutosaveGate::failedWriteWait));
    if (++autosaveFailures_ >= failuresBeforeNotice && !autosaveNoticeShown_) {
      autosaveNoticeShown_ = true;
      prompts_.notice("The Default Session could not be saved (" + *failure +
                      "). Your changes are kept while the app runs and are saved as soon as the file "
                      "can be written.");
    }
    return;
  }
  autosaveRetryAt_.reset();
  autosaveFailures_ = 0;
  autosaveNoticeShown_ = false;
  // A load, a new session or a save made while it was written holds the newer state.
  if (epoch != baselineEpoch_) return;
  ++baselineEpoch_;
  currentPath_ = path;
  workspace_.addRecentSession(path);
  // What was written, not the workspace now: a change made meanwhile is written by a later tick.
  baseline_ = written;
  unsavedWithoutFile_ = false;
  workspace_.contextChanged();
}
