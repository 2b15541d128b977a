#include "sessions/SessionLifecycle.h"

#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/Log.h"
#include "platform/queues/MainQueue.h"
#include "platform/queues/PoolWhileLoopTurns.h"
#include "sessions/DefaultAutosaveGate.h"
#include "sessions/DefaultSessionPlan.h"
#include "sessions/DefaultSessionRepair.h"
#include "sessions/SessionStore.h"
#include "state/UnreadableStateBackup.h"

#include <atomic>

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

bool SessionLifecycle::isDirty() {
  // Half in place, the workspace is compared with nothing: it answers as it did before.
  if (restoring_) return dirtyBeforeRestore_;
  if (unsavedWithoutFile_) return true;
  if (!baseline_) return false;
  const auto now = workspace_.revision();
  if (now == baseline_->revision) return false;
  if (changedRevision_ == now) return true;
  compareWithBaseline(now);
  // Without a background runner the comparison has answered; else unsaved until it does.
  return !baseline_ || baseline_->revision != now;
}

void SessionLifecycle::compareWithBaseline(const SessionWorkspace::Revision& now) {
  if (comparing_ || !baseline_) return;
  comparing_ = true;
  auto same = std::make_shared<bool>(false);
  // Even a session the file cannot carry compares by what it holds: its save is tried and its
  // failure told, never skipped.
  writer_.run([capture = workspace_.capture(), saved = baseline_->content,
               same] { *same = saved->has_value() && **saved == capture().comparisonEncoding(); },
              [this, now, same, epoch = baselineEpoch_] {
                comparing_ = false;
                if (epoch != baselineEpoch_ || !baseline_) return;
                if (*same)
                  baseline_->revision = now;
                else
                  changedRevision_ = now;
              });
}

void SessionLifecycle::setBaseline() {
  auto content = std::make_shared<std::optional<Bytes>>();
  writer_.run([capture = workspace_.capture(), content] { *content = capture().comparisonEncoding(); });
  adoptBaseline(workspace_.revision(), std::move(content));
}

void SessionLifecycle::adoptBaseline(SessionWorkspace::Revision revision, Content content) {
  ++baselineEpoch_;
  baseline_ = Baseline{std::move(revision), std::move(content)};
  changedRevision_.reset();
  unsavedWithoutFile_ = false;
}

void SessionLifecycle::leaveUntitledUnsaved() {
  ++baselineEpoch_;
  ++workspaceEpoch_;
  currentPath_.reset();
  baseline_.reset();
  changedRevision_.reset();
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

template <class Result>
Result SessionLifecycle::awayFromMainThread(std::function<Result()> work) {
  // Without a main loop (tests of the life cycle alone) there is nothing to keep turning.
  if (!mainThread_) return work();
  return PoolWhileLoopTurns::result(std::move(work));
}

Failure SessionLifecycle::loadOrWhy(const std::string& path) {
  ++*loads_;
  // A large file takes long to read, decode and plan (a folder's status touches the disk): the
  // main loop goes on meanwhile, as it does for an open.
  auto read =
      awayFromMainThread<Read>([path, prepare = workspace_.preparer()] { return readAndPrepare(path, prepare); });
  auto outcome = std::make_shared<std::optional<Failure>>();
  finishLoad(path, std::move(read), [outcome](Failure failure) { outcome->emplace(std::move(failure)); });
  // The library takes the session's folders on its own queue.
  if (!outcome->has_value()) MainQueue::runUntil([&] { return outcome->has_value(); }, 1e6);
  return outcome->has_value() ? std::move(**outcome) : Failure("the session was not put in place");
}

bool SessionLifecycle::loadAtStartup(const std::string& path) {
  auto failure = loadOrWhy(path);
  if (failure) prompts_.reportStartupLoadFailure(path, *failure, std::nullopt);
  return !failure;
}

void SessionLifecycle::finishLoad(const std::string& path, Read read, Finished done) {
  if (deferWhileRestoring([this, path, read, done] { finishLoad(path, read, done); })) return;
  if (!read.prepared) {
    Log::write("TAMBRELIX: loadSession failed: " + read.error);
    return done(Failure(std::move(read.error)));
  }
  dirtyBeforeRestore_ = isDirty();
  restoring_ = true;
  std::weak_ptr<int> alive = loads_;
  workspace_.restore(std::move(read.prepared), [this, alive, path, done](Failure failure) {
    if (!alive.lock()) return;
    if (failure) {
      Log::write("TAMBRELIX: loadSession failed: " + *failure);
      restoreEnded();
      return done(std::move(failure));
    }
    ++workspaceEpoch_;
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
    restoreEnded();
    done({});
  });
}

bool SessionLifecycle::deferWhileRestoring(std::function<void()> work) {
  if (!restoring_) return false;
  afterRestore_.push_back(std::move(work));
  return true;
}

void SessionLifecycle::restoreEnded() {
  restoring_ = false;
  // Each goes through its own entry again, so one that starts another restore holds the rest.
  for (auto& work : std::exchange(afterRestore_, {})) work();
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

void SessionLifecycle::writeSession(const std::string& path, bool backupExisting, Written done) {
  // What was written becomes the saved state, not what the workspace became meanwhile.
  auto written = std::make_shared<std::optional<Bytes>>();
  writer_.start(
      path,
      [capture = workspace_.capture(), path, backupExisting, date = clock_(), written] {
        const Session session = capture();
        auto failure = SessionStore::save(session, path, backupExisting, date);
        if (!failure) *written = session.comparisonEncoding();
        return failure;
      },
      [this, path, revision = workspace_.revision(), written, epoch = workspaceEpoch_,
       done = std::move(done)](const FileIO::Failure& failure) {
        if (failure) {
          Log::write("TAMBRELIX: writeSession failed: " + *failure);
        } else if (epoch == workspaceEpoch_) {
          currentPath_ = path;
          workspace_.addRecentSession(path);
          adoptBaseline(revision, written);
          workspace_.contextChanged();
        }
        if (done) done(failure);
      });
}

void SessionLifecycle::saveTo(const std::string& path, Outcome done) {
  writeSession(path, true, [this, path, done = std::move(done)](const FileIO::Failure& failure) {
    if (failure) prompts_.reportSaveFailure(path, *failure);
    if (done) done(!failure);
  });
}

void SessionLifecycle::saveSession(Outcome done) {
  if (deferWhileRestoring([this, done] { saveSession(done); })) return;
  if (!currentPath_) return saveSessionAs(std::move(done));
  saveTo(*currentPath_, std::move(done));
}

void SessionLifecycle::saveSessionAs(Outcome done) {
  if (deferWhileRestoring([this, done] { saveSessionAs(done); })) return;
  auto path = prompts_.chooseSaveLocation();
  if (!path) {
    if (done) done(false);
    return;
  }
  saveTo(*path, std::move(done));
}

void SessionLifecycle::confirmReplace(Outcome then) {
  if (deferWhileRestoring([this, then] { confirmReplace(then); })) return;
  if (defaultMode_ && !defaultOffline_ && currentPath_ && isDirty()) {
    // The Default Session keeps itself; a failed write falls back to asking.
    writeSession(*currentPath_, true, [this, then = std::move(then)](const FileIO::Failure& failure) {
      if (!failure) return then(true);
      askBeforeReplace(then);
    });
    return;
  }
  askBeforeReplace(std::move(then));
}

void SessionLifecycle::askBeforeReplace(Outcome then) {
  if (!isDirty()) return then(true);
  switch (prompts_.askToSaveChanges(currentPath_)) {
    case SessionPrompts::Answer::save:
      return saveSession(std::move(then));
    case SessionPrompts::Answer::dontSave:
      return then(true);
    case SessionPrompts::Answer::cancel:
      break;
  }
  then(false);
}

void SessionLifecycle::newSession(Outcome done) {
  confirmReplace([this, done = std::move(done)](bool go) {
    if (go) startNew();
    if (done) done(go);
  });
}

void SessionLifecycle::startNew() {
  workspace_.clear();
  ++workspaceEpoch_;
  currentPath_.reset();
  defaultMode_ = false;
  setBaseline();
  workspace_.sessionLoaded();
  workspace_.contextChanged();
}

void SessionLifecycle::openSession(const std::string& path, Outcome done) {
  confirmReplace([this, path, done = std::move(done)](bool go) {
    if (go) openNow(path);
    if (done) done(go);
  });
}

void SessionLifecycle::openNow(const std::string& path) {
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
      finishLoad(path, std::move(*read), [this, path](Failure failure) {
        if (failure) prompts_.reportLoadFailure(path, *failure);
      });
    });
  };
  if (background_) {
    background_(std::move(work));
  } else {
    work();
  }
}

void SessionLifecycle::updateRecoverySnapshot(bool dirty) {
  // The next check copies the session once it is in place.
  if (recoveryPinned_ || restoring_) return;
  if (!dirty) {
    clearRecoverySnapshot();
    return;
  }
  // A copy still being written: the next check writes what changed meanwhile.
  if (writer_.busy(places_.recoveryFile)) return;
  writeRecoveryIfChanged();
}

void SessionLifecycle::writeRecoveryIfChanged() {
  auto revision = workspace_.revision();
  if (recoveryRevision_ == revision) return;
  recoveryRevision_ = std::move(revision);
  writer_.start(
      places_.recoveryFile,
      [capture = workspace_.capture(), path = places_.recoveryFile, date = clock_()] {
        return SessionStore::save(capture(), path, false, date);
      },
      [this](const FileIO::Failure& failure) { recoveryFinished(failure); });
}

void SessionLifecycle::recoveryFinished(const FileIO::Failure& failure) {
  if (!failure) {
    recoveryFailures_ = 0;
    recoveryNoticeShown_ = false;
    return;
  }
  // The next check tries again.
  recoveryRevision_.reset();
  Log::write("TAMBRELIX: recovery snapshot failed: " + *failure);
  if (++recoveryFailures_ >= failuresBeforeNotice && !recoveryNoticeShown_) {
    recoveryNoticeShown_ = true;
    prompts_.notice(recoveryFailureNotice);
  }
}

void SessionLifecycle::clearRecoverySnapshot() {
  if (recoveryPinned_) return;
  recoveryRevision_.reset();
  writer_.remove(places_.recoveryFile);
}

void SessionLifecycle::settleRecoverySnapshot(bool keep, std::function<void()> done) {
  if (deferWhileRestoring([this, keep, done] { settleRecoverySnapshot(keep, done); })) return;
  if (keep && !recoveryPinned_) {
    writeRecoveryIfChanged();
  } else if (!recoveryPinned_) {
    clearRecoverySnapshot();
    // Work left unsaved at quit: a dirty check until the process ends would write it back.
    recoveryRevision_ = workspace_.revision();
  }
  writer_.afterAll(done ? std::move(done) : [] {});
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
  // A failure is logged by writeSession, and the Default Session's autosave writes it again.
  writeSession(path, backupExisting);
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
      // The plan decodes the file to tell whether it is a session.
      const auto plan = awayFromMainThread<DefaultSessionPlan>(
          [configured, file = places_.templateFile, damaged = workspace_.settingsDamaged()] {
            return DefaultSessionPlan::make(configured, file, damaged);
          });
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
          const auto outcome = awayFromMainThread<DefaultSessionRepair::Outcome>(
              [path = plan.path, date = clock_()] { return DefaultSessionRepair::inspect(path, date); });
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

void SessionLifecycle::setCurrentAsTemplate(Outcome done) {
  if (deferWhileRestoring([this, done] { setCurrentAsTemplate(done); })) return;
  const std::string path = places_.templateFile;
  writer_.start(
      path,
      [capture = workspace_.capture(), path, date = clock_()] {
        return SessionStore::save(capture(), path, true, date);
      },
      [this, path, done = std::move(done)](const FileIO::Failure& failure) {
        if (failure)
          Log::write("TAMBRELIX: setCurrentAsTemplate failed: " + *failure);
        else
          workspace_.setTemplateSessionPath(path);
        if (done) done(!failure);
      });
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
  if (!defaultMode_ || !templatePath || !autosaveStep_ || restoring_) return;
  if (defaultFolderMissing(*templatePath)) {
    // Unplugged during the run: writing now would put an empty file where the disk used to be.
    enterDefaultOffline(*templatePath);
    return;
  }
  defaultOffline_ = false;
  if (writer_.busy(*templatePath) || (autosaveRetryAt_ && clock_() < *autosaveRetryAt_)) return;
  // The throttle compares revisions: the content is compared, if at all, by the writer.
  autosaveStep_([this] { return std::optional<Bytes>(workspace_.revision()); },
                [this] { return baseline_ ? std::optional<Bytes>(baseline_->revision) : std::nullopt; },
                [this] { return startAutosave(); });
}

bool SessionLifecycle::startAutosave() {
  const auto path = workspace_.templateSessionPath();
  if (!defaultMode_ || !path) return false;
  // The encoding, the copy of the file it replaces (read to tell its kind), the write and its
  // syncs: all in the background, as the first autosave of a run may copy a large older file.
  // Written at once (no background runner), the throttle hears how it went; else it hears that
  // the write was handed over, and a failure arriving later sets the wait itself.
  auto handingOver = std::make_shared<bool>(true);
  auto wrote = std::make_shared<bool>(true);
  auto written = std::make_shared<std::optional<Bytes>>();
  writer_.start(
      *path,
      [capture = workspace_.capture(), path = *path, date = clock_(), written,
       saved = baseline_ ? baseline_->content : nullptr] {
        const Session session = capture();
        auto content = session.comparisonEncoding();
        // Changed back to what was saved: nothing to write.
        if (saved && saved->has_value() && **saved == content) {
          *written = std::move(content);
          return FileIO::Failure();
        }
        auto failure = SessionStore::save(session, path, true, date);
        if (!failure) *written = std::move(content);
        return failure;
      },
      [this, path = *path, revision = workspace_.revision(), written, epoch = baselineEpoch_, handingOver,
       wrote](const FileIO::Failure& failure) {
        *wrote = !failure;
        autosaveFinished(path, revision, written, epoch, failure, !*handingOver);
      });
  *handingOver = false;
  return *wrote;
}

void SessionLifecycle::autosaveFinished(const std::string& path, const SessionWorkspace::Revision& revision,
                                        const Content& written, int epoch, const FileIO::Failure& failure, bool later) {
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
  currentPath_ = path;
  workspace_.addRecentSession(path);
  // What was written, not the workspace now: a change made meanwhile is written by a later tick.
  adoptBaseline(revision, written);
  workspace_.contextChanged();
}
