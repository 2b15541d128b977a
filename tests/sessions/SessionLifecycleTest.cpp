/*
 * Drives SessionLifecycle against an in-memory workspace and scripted prompts, with real session
 * files in a temporary folder. FakeWorkspace holds the state and records what is done to it,
 * FakePrompts gives prepared answers and keeps the reports, and Fixture joins both to a lifecycle
 * with its own recovery and template files. Unless a test calls setRunners, loads and writes
 * finish within the call, so results can be checked right after it. Tests of background work hold
 * the writes or the restore, or run the main queue, before they look. Autosave happens only when a
 * test calls the tick it captured.
 */
#include "sessions/SessionLifecycle.h"

#include "platform/files/FileIO.h"
#include "platform/files/Paths.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/MainQueue.h"
#include "platform/queues/MainThreadGuard.h"
#include "sessions/DefaultAutosaveGate.h"
#include "sessions/SessionStore.h"
#include "support/FileSizeLimit.h"
#include "support/SessionCalls.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

// The session lives in a public member that tests change directly. Nothing here tells the
// lifecycle about such a change; it finds out by asking for snapshot() or revision().
class FakeWorkspace : public SessionWorkspace {
 public:
  Session state;
  std::optional<std::string> templatePath;
  bool damaged = false;
  std::vector<std::string> recent;
  int loadedEvents = 0;
  std::vector<std::string> steps;  // restore, clear and seed, in order

  // When set, a store refuses every restore with this reason.
  std::optional<std::string> refusal;
  // Threads the preparer ran on: true for the main thread. Opens prepare on pool threads at once.
  struct Threads {
    // Guards onMain, as two opens may prepare on different threads at the same time.
    std::mutex lock;
    std::vector<bool> onMain;
  };
  // Shared with every preparer handed out, so that one still running on a pool thread has a valid
  // place to record into whatever happens to the workspace.
  mutable std::shared_ptr<Threads> preparedOnMain = std::make_shared<Threads>();

  // What the preparer makes and restore() casts back to: a copy of the session, waiting to be put
  // in place.
  struct Held : Prepared {
    Session session;
  };
  Session snapshot() const override { return state; }
  // With counted, the revision is the count of changes the test made (as the live stores keep
  // it), so nothing is encoded to tell one; else the content itself.
  bool counted = false;
  int changes = 0;
  // In counted mode a test must raise changes with every change to state, or the change goes
  // unseen. Adding a folder and removing it again gives "2", not "0", although the content is back
  // where it was.
  Revision revision() const override { return counted ? std::to_string(changes) : SessionWorkspace::revision(); }
  // Captures the shared record and not this, so the function touches no member of the workspace
  // when it runs on another thread.
  Preparer preparer() const override {
    return [threads = preparedOnMain](const Session& session, const std::optional<double>&,
                                      std::string*) -> std::unique_ptr<Prepared> {
      {
        // Held for the record alone; copying the session below happens outside the lock.
        std::lock_guard hold(threads->lock);
        threads->onMain.push_back(MainQueue::isMainThread());
      }
      auto held = std::make_unique<Held>();
      held->session = session;
      return held;
    };
  }
  // When set, a restore is put in place only when the test calls finishRestore, as the library
  // answers later.
  bool holdRestores = false;
  std::function<void()> finishRestore;
  // On a refusal, done gets the failure and neither state nor steps change. Otherwise the state is
  // in place and the step recorded before done is called, so whatever the callback does already
  // sees the new session.
  void restore(std::shared_ptr<Prepared> prepared, Restored done) override {
    // Keeps its own share of prepared, so the session is still there when a test calls it much
    // later. The refusal is read when this runs, not when restore() is called.
    auto finish = [this, prepared, done] {
      if (refusal) return done(Failure(*refusal));
      // The cast is unchecked: it relies on prepared having been made by this class's own
      // preparer().
      state = static_cast<Held&>(*prepared).session;
      steps.push_back("restore");
      done({});
    };
    if (holdRestores)
      finishRestore = finish;
    else
      finish();
  }
  void clear() override {
    state.folders.clear();
    state.projects.clear();
    steps.push_back("clear");
  }
  std::optional<std::string> templateSessionPath() const override { return templatePath; }
  void setTemplateSessionPath(const std::string& path) override { templatePath = path; }
  bool settingsDamaged() const override { return damaged; }
  void addRecentSession(const std::string& path) override { recent.push_back(path); }
  void sessionLoaded() override { ++loadedEvents; }
  void contextChanged() override {}
  void seedOfflineEntriesFromState() override { steps.push_back("seed"); }
};

// Answers with what the test set beforehand and never blocks. Unless a test says otherwise, the
// question about unsaved changes is answered with cancel and no save location is chosen.
class FakePrompts : public SessionPrompts {
 public:
  Answer answer = Answer::cancel;
  std::optional<std::string> saveLocation;
  int questions = 0;
  std::vector<std::string> loadFailures;
  std::vector<std::string> saveFailures;
  std::vector<std::string> notices;

  Answer askToSaveChanges(const std::optional<std::string>&) override {
    ++questions;
    return answer;
  }
  std::optional<std::string> chooseSaveLocation() override { return saveLocation; }
  // Only the path is kept here, so tests can check which file failed but not the reason given.
  void reportSaveFailure(const std::string& path, const std::string&) override { saveFailures.push_back(path); }
  void reportLoadFailure(const std::string& path, const std::string&) override { loadFailures.push_back(path); }
  // Path and the kept copy's name, or "-" without one.
  std::vector<std::pair<std::string, std::string>> startupLoadFailures;
  void reportStartupLoadFailure(const std::string& path, const std::string&,
                                const std::optional<std::string>& keptCopy) override {
    startupLoadFailures.emplace_back(path, keptCopy.value_or("-"));
  }
  void notice(const std::string& text) override { notices.push_back(text); }
};

// Sessions are told apart by their single folder: withFolder("a") holds the folder a at /sounds/a.
// One edit() afterwards makes it two, which is what the folder counts in the tests rest on.
Session withFolder(const std::string& name) {
  Session session;
  session.folders = {{name, "/sounds/" + name}};
  return session;
}

struct Fixture {
  TempFolder temp;
  FakeWorkspace workspace;
  FakePrompts prompts;
  // Must stay the last member: it takes the workspace and the prompts by reference and its paths
  // from temp, so all three have to be built before it and destroyed after it.
  SessionLifecycle life{workspace, prompts, {temp.file("recovery.tambrelix"), temp.file("template.tambrelix")}};

  // Writes straight to disk, past the lifecycle, so it changes no open session. The names
  // "recovery" and "template" give exactly the two paths handed to life, which is how tests put
  // those files in place beforehand.
  std::string sessionFile(const std::string& name, const Session& session) {
    const std::string path = temp.file(name + ".tambrelix");
    // writeAtomically returns an error if there is one, so an empty result means the file was
    // written.
    EXPECT_TRUE(FileIO::writeAtomically(path, *session.encoded()) == std::nullopt);
    return path;
  }
  // Leaves changes alone, so it counts as an edit only while the workspace compares by content,
  // with counted off.
  void edit() { workspace.state.folders.push_back({"edit", "/sounds/edit"}); }
};

}  // namespace

// Each case acts on a fixture of its own, and only then is isDirty() checked. An ASSERT that fails
// inside an act leaves just that lambda, so the check after it still runs.
TEST(SessionLifecycle, DirtyRuleAcrossRestoreLoadAndSave) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> act;
    bool dirty;
  };
  const std::vector<Case> cases = {
      {"process start", [](Fixture&) {}, false},
      {"loaded", [](Fixture& f) { ASSERT_TRUE(f.life.loadSession(f.sessionFile("a", withFolder("a")))); }, false},
      {"loaded then edited",
       [](Fixture& f) {
         ASSERT_TRUE(f.life.loadSession(f.sessionFile("a", withFolder("a"))));
         f.edit();
       },
       true},
      {"edit undone",
       [](Fixture& f) {
         ASSERT_TRUE(f.life.loadSession(f.sessionFile("a", withFolder("a"))));
         f.edit();
         // The folders equal the loaded ones again, and dirtiness is a comparison with the saved
         // state, not a mark that an edit leaves behind.
         f.workspace.state.folders.pop_back();
       },
       false},
      {"restored from the recovery copy, untouched",
       [](Fixture& f) {
         f.sessionFile("recovery", withFolder("lost"));
         f.life.restoreFromRecoverySnapshot();
         // A restored session belongs to no file, which is why it counts as unsaved and why Save
         // has to ask for a location in the next case.
         EXPECT_FALSE(f.life.currentPath());
         EXPECT_TRUE(Session::load(f.temp.file("recovery.tambrelix"))) << "kept until the next one is written";
       },
       true},
      {"restored then saved",
       [](Fixture& f) {
         f.sessionFile("recovery", withFolder("lost"));
         f.life.restoreFromRecoverySnapshot();
         f.prompts.saveLocation = f.temp.file("kept.tambrelix");
         ASSERT_TRUE(saved(f.life));
         EXPECT_EQ(f.life.currentPath(), f.temp.file("kept.tambrelix"));
       },
       false},
      {"edited then saved",
       [](Fixture& f) {
         ASSERT_TRUE(f.life.loadSession(f.sessionFile("a", withFolder("a"))));
         f.edit();
         ASSERT_TRUE(saved(f.life));
       },
       false},
      {"restored then save failed",
       [](Fixture& f) {
         f.sessionFile("recovery", withFolder("lost"));
         f.life.restoreFromRecoverySnapshot();
         // Takes the name of the folder the save needs, so blocked/x.tambrelix cannot be created
         // whatever the permissions are.
         f.temp.write("blocked", "a file where the folder should be");
         f.prompts.saveLocation = f.temp.file("blocked/x.tambrelix");
         EXPECT_FALSE(saved(f.life));
         EXPECT_EQ(f.prompts.saveFailures.size(), 1u);
       },
       true},
      {"load failed keeps the state",
       [](Fixture& f) {
         ASSERT_TRUE(f.life.loadSession(f.sessionFile("a", withFolder("a"))));
         f.edit();
         // "[]" is valid JSON but no session, so the load must fail before anything is replaced:
         // the edit, the open path and the dirty state all stay.
         EXPECT_FALSE(f.life.loadSession(f.temp.write("bad.tambrelix", "[]")));
         EXPECT_EQ(f.prompts.loadFailures, std::vector<std::string>{f.temp.file("bad.tambrelix")});
         EXPECT_EQ(f.life.currentPath(), f.temp.file("a.tambrelix"));
       },
       true},
      {"new session", [](Fixture& f) { ASSERT_TRUE(replaced(f.life)); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.act(f);
    EXPECT_EQ(f.life.isDirty(), c.dirty);
  }
}

// Each case opens "mine" with one folder, edits it to two and then tries to replace it. The answer
// decides whether the replacement goes ahead and whether the edit reaches the file first.
TEST(SessionLifecycle, ReplacingUnsavedWorkAsksFirst) {
  using Answer = SessionPrompts::Answer;
  enum class Action { newSession, open, openRecent, desktopOpen };
  struct Case {
    Action action;
    Answer answer;
    bool replaced;
    bool savedFirst;
  };
  const std::vector<Case> cases = {
      {Action::newSession, Answer::cancel, false, false},  {Action::newSession, Answer::dontSave, true, false},
      {Action::newSession, Answer::save, true, true},      {Action::open, Answer::cancel, false, false},
      {Action::open, Answer::dontSave, true, false},       {Action::open, Answer::save, true, true},
      {Action::openRecent, Answer::cancel, false, false},  {Action::openRecent, Answer::save, true, true},
      {Action::desktopOpen, Answer::cancel, false, false}, {Action::desktopOpen, Answer::dontSave, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "action " << static_cast<int>(c.action) << " answer "
                                    << static_cast<int>(c.answer));
    Fixture f;
    const std::string other = f.sessionFile("other", withFolder("other"));
    const std::string mine = f.sessionFile("mine", withFolder("mine"));
    ASSERT_TRUE(f.life.loadSession(mine));
    f.edit();
    f.prompts.answer = c.answer;
    // The three ways of opening share one call here; the action number only tells them apart in
    // the trace.
    const bool done = c.action == Action::newSession ? replaced(f.life) : opened(f.life, other);
    EXPECT_EQ(f.prompts.questions, 1);
    EXPECT_EQ(done, c.replaced);
    // Cancel leaves the two folders of the edited session, a new session has none, and an opened
    // one has the single folder of "other".
    EXPECT_EQ(f.workspace.state.folders.size(), c.replaced ? (c.action == Action::newSession ? 0u : 1u) : 2u);
    // On disk "mine" holds two folders only if Save was chosen, as that must write the edit before
    // the session is replaced. With the other answers it keeps the one it was created with.
    EXPECT_EQ(Session::load(mine)->folders.size(), c.savedFirst ? 2u : 1u);
  }

  Fixture clean;
  ASSERT_TRUE(clean.life.loadSession(clean.sessionFile("mine", withFolder("mine"))));
  EXPECT_TRUE(replaced(clean.life));
  EXPECT_EQ(clean.prompts.questions, 0) << "nothing unsaved, nothing to ask";
}

TEST(SessionLifecycle, RecoveryCopyFollowsDirtinessAndRepeatedFailuresNoticeOnce) {
  Fixture f;
  const std::string recovery = f.temp.file("recovery.tambrelix");
  f.edit();
  // The argument says whether there is unsaved work: true writes the copy, false removes it.
  f.life.updateRecoverySnapshot(true);
  ASSERT_TRUE(Session::load(recovery));
  EXPECT_EQ(Session::load(recovery)->folders.size(), 1u);
  f.life.updateRecoverySnapshot(false);
  EXPECT_FALSE(FileIO::exists(recovery));

  f.temp.write("blocked", "a file where the folder should be");
  SessionLifecycle blocked{f.workspace, f.prompts, {f.temp.file("blocked/recovery.tambrelix"), ""}};
  // Each of the five writes fails, because "blocked" is a plain file and cannot hold
  // recovery.tambrelix. A single notice for all of them shows that repeated failures stay quiet.
  for (int i = 0; i < 5; ++i) blocked.updateRecoverySnapshot(true);
  EXPECT_EQ(f.prompts.notices.size(), 1u);
}

// Writes held until the test lets them run, their outcomes handed over through the main queue.
struct HeldWrites {
  std::vector<std::function<void()>> jobs;
  // The first runner takes the background work and only stores it; the second carries outcomes
  // back through the main queue. The first one keeps a pointer to this object, so no write may be
  // handed over once it is gone.
  void attach(SessionLifecycle& life) {
    life.setRunners([this](std::function<void()> work) { jobs.push_back(std::move(work)); },
                    [](std::function<void()> work) { MainQueue::async(std::move(work)); });
  }
  // Runs the oldest held write and hands its outcome over.
  void release() {
    ASSERT_FALSE(jobs.empty());
    auto job = std::move(jobs.front());
    // Removed before it runs, so that work handed over meanwhile cannot move or destroy the
    // function being executed.
    jobs.erase(jobs.begin());
    job();
    // The job has only posted its outcome so far. Running the main queue briefly delivers it, so
    // the lifecycle knows the write has ended when release() returns.
    MainQueue::runFor(0.02);
  }
};

// The copy is written in the background and only when it changed; one being written is neither
// overtaken by a newer one nor outlives a removal asked meanwhile.
TEST(SessionLifecycle, RecoveryCopyIsWrittenInTheBackgroundWhenItChanged) {
  Fixture f;
  HeldWrites held;
  held.attach(f.life);
  const std::string recovery = f.temp.file("recovery.tambrelix");
  // Gives -1 when there is no loadable copy, which keeps that apart from a copy without folders.
  auto foldersOnDisk = [&] {
    auto session = Session::load(recovery);
    return session ? int(session->folders.size()) : -1;
  };
  f.edit();
  f.life.updateRecoverySnapshot(true);
  EXPECT_EQ(held.jobs.size(), 1u);
  EXPECT_FALSE(FileIO::exists(recovery)) << "nothing is written on the calling thread";
  f.edit();
  f.life.updateRecoverySnapshot(true);
  EXPECT_EQ(held.jobs.size(), 1u) << "no second write while the first runs";
  held.release();
  // The write carries the state from when it was asked for: one folder, although the workspace has
  // had two since the second edit.
  EXPECT_EQ(foldersOnDisk(), 1);
  f.life.updateRecoverySnapshot(true);
  ASSERT_EQ(held.jobs.size(), 1u) << "the change made meanwhile";
  held.release();
  EXPECT_EQ(foldersOnDisk(), 2);
  f.life.updateRecoverySnapshot(true);
  EXPECT_TRUE(held.jobs.empty()) << "unchanged: not written again";

  f.edit();
  f.life.updateRecoverySnapshot(true);
  // Asked while a write is still held. The removal has to wait for it, or the write would bring
  // the file back afterwards; until then the older copy with two folders stays.
  f.life.updateRecoverySnapshot(false);
  EXPECT_EQ(foldersOnDisk(), 2);
  held.release();
  EXPECT_FALSE(FileIO::exists(recovery)) << "removed once the write that ran ended";
  f.life.updateRecoverySnapshot(true);
  ASSERT_EQ(held.jobs.size(), 1u) << "removed, so written again";
  held.release();
  // The edits so far add up to three folders. The copy is written although nothing changed since
  // the last write, because the removal means that what was written no longer counts as being on
  // disk.
  EXPECT_EQ(foldersOnDisk(), 3);

  // At quit the copy on disk is the workspace as it stands, once the writes handed over have ended.
  f.edit();
  bool settled = false;
  // The callback must wait for the write: a process that quit before release() would leave the
  // three-folder copy behind instead of the four folders now in the workspace.
  f.life.settleRecoverySnapshot(true, [&] { settled = true; });
  EXPECT_FALSE(settled);
  held.release();
  EXPECT_TRUE(settled);
  EXPECT_EQ(foldersOnDisk(), 4);
  // Quit without saving: the dirty check that may still come before the process ends lets it be.
  f.life.settleRecoverySnapshot(false);
  f.life.updateRecoverySnapshot(true);
  // release() fails when nothing is held, so work was handed over. Once it has run the copy is
  // gone, even though updateRecoverySnapshot(true) was called after the decision not to save.
  held.release();
  EXPECT_FALSE(FileIO::exists(recovery));
  f.edit();
  f.life.updateRecoverySnapshot(true);
  held.release();
  EXPECT_EQ(foldersOnDisk(), 5) << "an edit after it is kept again";
}

// The Default Session is written in the background: what was written becomes the saved state,
// not what the workspace became meanwhile, and a load meanwhile keeps its own.
TEST(SessionLifecycle, DefaultSessionAutosaveInTheBackgroundKeepsWhatItWrote) {
  enum class Meanwhile { edit, loadAnother };
  for (auto meanwhile : {Meanwhile::edit, Meanwhile::loadAnother}) {
    SCOPED_TRACE(meanwhile == Meanwhile::edit ? "edit" : "load");
    Fixture f;
    HeldWrites held;
    const std::string file = f.sessionFile("Default", withFolder("a"));
    f.workspace.templatePath = file;
    std::function<void()> tick;
    // The first function receives the tick, which the test keeps and calls by hand. The second is
    // the gate a tick goes through; this one writes whenever there is a saved state, without
    // comparing, so a second write is held back only by the lifecycle.
    f.life.setAutosave([&](std::function<void()> t) { tick = std::move(t); },
                       [](const auto&, const auto& lastSaved, const auto& write) { return lastSaved() && write(); });
    f.life.applyStartupChoice(StartupChoice::defaultSession());
    ASSERT_TRUE(f.life.isDefaultSessionMode());
    // Attached only now, so that the load at start-up completed within the call and the autosave
    // is the first work to be held.
    held.attach(f.life);
    f.edit();
    tick();
    ASSERT_EQ(held.jobs.size(), 1u);
    tick();
    EXPECT_EQ(held.jobs.size(), 1u) << "no check while the write runs";
    const std::string other = f.sessionFile("Other", withFolder("b"));
    if (meanwhile == Meanwhile::edit)
      f.edit();
    else
      ASSERT_TRUE(f.life.loadSession(other));
    held.release();
    // Two folders in both cases: "a" and the edit made before the tick. Neither the later edit nor
    // the session loaded meanwhile gets into a write that has already begun.
    EXPECT_EQ(Session::load(file)->folders.size(), 2u);
    if (meanwhile == Meanwhile::edit) {
      EXPECT_TRUE(f.life.isDirty()) << "the later edit is not written yet";
      tick();
      ASSERT_EQ(held.jobs.size(), 1u);
      held.release();
      // The second write carries the edit made during the first one, and only then do file and
      // workspace agree.
      EXPECT_EQ(Session::load(file)->folders.size(), 3u);
      EXPECT_FALSE(f.life.isDirty());
    } else {
      EXPECT_EQ(f.life.currentPath(), other);
      // The Default Session's write ended after Other was loaded. Had its content become the saved
      // state, Other would now look changed.
      EXPECT_FALSE(f.life.isDirty());
    }
  }
}

TEST(SessionLifecycle, DefaultSessionOnAMissingDiskIsLeftAloneWithOneNotice) {
  Fixture f;
  f.workspace.state = withFolder("kept");
  f.workspace.templatePath = "/media/unplugged/Default.tambrelix";
  int ticks = 0;
  std::function<void()> tick;
  f.life.setAutosave([&](std::function<void()> t) { tick = std::move(t); },
                     [&](const auto&, const auto&, const auto& write) {
                       // Counts how often the gate is reached. It must stay 0: while the Default
                       // Session is offline, ticks are turned away before the gate is asked, so no
                       // write is even tried.
                       ++ticks;
                       return write();
                     });
  f.life.applyStartupChoice(StartupChoice::defaultSession());
  EXPECT_TRUE(f.life.isDefaultSessionOffline());
  EXPECT_FALSE(f.life.isDefaultSessionMode());
  EXPECT_EQ(f.workspace.state.folders.size(), 1u) << "the workspace is not cleared";
  EXPECT_EQ(f.workspace.templatePath, "/media/unplugged/Default.tambrelix") << "the setting is not repointed";
  // No new Default Session is started at the standard path either, as that would hide the one on
  // the missing disk.
  EXPECT_FALSE(FileIO::exists(f.temp.file("template.tambrelix")));
  // Autosave is set up even so, which means the ticks that follow do reach the lifecycle and are
  // ignored there.
  ASSERT_TRUE(tick);
  for (int i = 0; i < 3; ++i) tick();
  EXPECT_EQ(ticks, 0);
  EXPECT_EQ(f.prompts.notices.size(), 1u);
}

TEST(SessionLifecycle, DefaultSessionAutosavePausesWhileItsDiskIsGone) {
  Fixture f;
  f.workspace.templatePath = f.sessionFile("Default", withFolder("a"));
  bool diskThere = true;
  // Replaces the look at the real folder, so the disk can vanish and return by changing one
  // variable while the file itself stays readable for the checks.
  f.life.setFolderExists([&](const std::string&) { return diskThere; });
  std::function<void()> tick;
  f.life.setAutosave([&](std::function<void()> t) { tick = std::move(t); },
                     [](const auto&, const auto&, const auto& write) { return write(); });
  f.life.applyStartupChoice(StartupChoice::defaultSession());
  ASSERT_TRUE(f.life.isDefaultSessionMode());
  f.edit();
  diskThere = false;
  tick();
  tick();
  // Two ticks without the disk, one notice: the pause is told when it begins and not repeated.
  EXPECT_EQ(f.prompts.notices.size(), 1u);
  EXPECT_EQ(Session::load(*f.workspace.templatePath)->folders.size(), 1u);
  diskThere = true;
  tick();
  // The edit was held back, not lost: the first tick after the disk is back writes it, which takes
  // the file from one folder to two.
  EXPECT_EQ(Session::load(*f.workspace.templatePath)->folders.size(), 2u);
  EXPECT_FALSE(f.life.isDirty());
}

TEST(SessionLifecycle, DefaultSessionAutosaveThatKeepsFailingIsNoticedOncePerRun) {
  const struct {
    const char* name;
    bool folderInPlace;  // else a disk with no room left
    const char* reason;
  } cases[] = {
      {"a folder in place of the file", true, "Is a directory"},
      {"a full disk", false, "File too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const std::string file = f.sessionFile("Default", withFolder("a"));
    f.workspace.templatePath = file;
    std::function<void()> tick;
    f.life.setAutosave([&](std::function<void()> t) { tick = std::move(t); },
                       [](const auto&, const auto&, const auto& write) { return write(); });
    f.life.applyStartupChoice(StartupChoice::defaultSession());
    ASSERT_TRUE(f.life.isDefaultSessionMode());
    ASSERT_TRUE(tick);
    // Starts the count from zero, so that the sizes checked below are of notices from failing
    // writes only.
    f.prompts.notices.clear();
    auto failingTicks = [&] {
      if (c.folderInPlace) {
        ASSERT_TRUE(FileIO::removeFile(file) == std::nullopt);
        // Turns Default.tambrelix into a folder with a file inside, which a rename cannot replace,
        // so that each save fails with "Is a directory".
        f.temp.write("Default.tambrelix/inside", "x");
      }
      std::optional<FileSizeLimit> full;
      // Lives only until failingTicks() returns. After that the limit is lifted and the next tick
      // can write again.
      if (!c.folderInPlace) full.emplace(16);
      // Four failed saves in a row, each with a fresh edit so that there is something to write,
      // must produce exactly one notice between them.
      for (int i = 0; i < 4; ++i) {
        f.edit();
        tick();
      }
    };
    failingTicks();
    ASSERT_EQ(f.prompts.notices.size(), 1u);
    EXPECT_NE(f.prompts.notices[0].find("The Default Session could not be saved"), std::string::npos);
    EXPECT_NE(f.prompts.notices[0].find(c.reason), std::string::npos) << f.prompts.notices[0];
    EXPECT_TRUE(f.life.isDirty());
    // A write that gets through ends the run; the next run of failures is told again.
    if (c.folderInPlace) {
      ASSERT_TRUE(FileIO::removeTree(file) == std::nullopt);
    }
    // This save gets through and also puts a regular file back at the path, which the next
    // failingTicks() needs: it begins by removing that file.
    tick();
    EXPECT_FALSE(f.life.isDirty());
    failingTicks();
    EXPECT_EQ(f.prompts.notices.size(), 2u);
  }
}

TEST(SessionLifecycle, StartupChoiceFailuresLeaveTheWorkspaceUnsaved) {
  Fixture f;
  f.workspace.state = withFolder("left");
  // The file does not exist. The workspace keeps its folder, which belongs to no saved file and so
  // counts as unsaved, and the user gets a notice instead of a load failure.
  f.life.applyStartupChoice(StartupChoice::recent(f.temp.file("gone.tambrelix")));
  EXPECT_TRUE(f.life.isDirty());
  EXPECT_EQ(f.prompts.notices.size(), 1u);
  EXPECT_TRUE(f.prompts.loadFailures.empty());

  Fixture n;
  n.workspace.state = withFolder("left");
  n.life.applyStartupChoice(StartupChoice::newSession());
  // A new session, in contrast, clears what was left, and an empty workspace has nothing to save.
  EXPECT_TRUE(n.workspace.state.folders.empty());
  EXPECT_FALSE(n.life.isDirty());

  // A Default Session a store refuses: reported as a start-up failure, nothing open stays.
  Fixture refused;
  refused.workspace.templatePath = refused.sessionFile("Default", withFolder("d"));
  refused.workspace.refusal = "the mix could not be saved";
  refused.life.applyStartupChoice(StartupChoice::defaultSession());
  // The file itself was readable and only the store refused it, so no copy is made and the report
  // carries "-".
  EXPECT_TRUE(refused.prompts.loadFailures.empty());
  EXPECT_EQ(refused.prompts.startupLoadFailures,
            (std::vector<std::pair<std::string, std::string>>{{*refused.workspace.templatePath, "-"}}));

  Fixture first;
  first.workspace.state = withFolder("old");
  // No template path is set yet, so this is a first start: the old folder is cleared, an empty
  // session is written to the standard path and the setting is pointed there.
  first.life.applyStartupChoice(StartupChoice::defaultSession());
  EXPECT_TRUE(first.life.isDefaultSessionMode());
  EXPECT_EQ(first.workspace.templatePath, first.temp.file("template.tambrelix"));
  EXPECT_TRUE(Session::load(first.temp.file("template.tambrelix"))->folders.empty());
}

// An intact template is loaded over the workspace. From one that is empty or unreadable nothing
// can be loaded, so the workspace is written into it, and unreadable bytes are first kept in a
// copy that the notice names.
TEST(SessionLifecycle, DefaultSessionStartupRepairsOrLoadsTheTemplate) {
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // of the template; none: a real session with folder "saved"
    size_t foldersAfter;               // in the workspace
    size_t noticesAfter;
    size_t templateFoldersAfter;
  };
  const std::vector<Case> cases = {
      {"intact", std::nullopt, 1, 0, 1},
      {"empty file", std::string(), 1, 0, 1},
      {"garbage", std::string("this is { not json at all"), 1, 1, 1},
      {"a mix clip that does not decode", std::string(R"({"folders": [], "mixTracks": [{}]})"), 1, 1, 1},
      {"a composition that does not decode", std::string(R"({"compositions": {"/a.wav": {"gainDb": "x"}}})"), 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.workspace.state = withFolder("current");
    const std::string file =
        c.bytes ? f.temp.write("template.tambrelix", *c.bytes) : f.sessionFile("template", withFolder("saved"));
    f.workspace.templatePath = file;
    f.life.applyStartupChoice(StartupChoice::defaultSession());
    EXPECT_TRUE(f.life.isDefaultSessionMode());
    EXPECT_FALSE(f.life.isDirty());
    EXPECT_EQ(f.workspace.state.folders.size(), c.foldersAfter);
    EXPECT_EQ(f.prompts.notices.size(), c.noticesAfter);
    const auto written = Session::load(file);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->folders.size(), c.templateFoldersAfter);
    // The counts are 1 whichever side won, so the name has to tell: "saved" came from the file,
    // "current" from the workspace.
    EXPECT_EQ(written->folders[0].name, c.bytes ? "current" : "saved");
    if (c.noticesAfter == 0) continue;
    // The damaged bytes are kept beside it under the name the notice gives.
    std::vector<std::string> copies;
    for (const auto& name : FileIO::list(f.temp.path()).value_or(std::vector<std::string>{}))
      if (name.rfind("template.tambrelix.bak-unreadable-", 0) == 0) copies.push_back(name);
    // The name ends in the time of the run, so the copy is found by its prefix, and there must be
    // exactly one.
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(FileIO::read(f.temp.file(copies[0])), c.bytes);
    EXPECT_NE(f.prompts.notices[0].find(copies[0]), std::string::npos) << f.prompts.notices[0];
  }
}

TEST(SessionLifecycle, EveryStartupChoiceEndsBySeedingTheOfflineEntries) {
  struct Case {
    const char* name;
    // Takes the fixture because some choices need a file or a setting in place before the start-up
    // begins.
    std::function<StartupChoice(Fixture&)> choice;
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases = {
      {"recent",
       [](Fixture& f) { return StartupChoice::recent(f.sessionFile("a", withFolder("a"))); },
       {"restore", "seed"}},
      {"recent that does not load",
       [](Fixture& f) { return StartupChoice::recent(f.temp.file("gone.tambrelix")); },
       {"seed"}},
      {"new session", [](Fixture&) { return StartupChoice::newSession(); }, {"clear", "seed"}},
      {"first Default Session", [](Fixture&) { return StartupChoice::defaultSession(); }, {"clear", "seed"}},
      {"Default Session loaded",
       [](Fixture& f) {
         f.workspace.templatePath = f.sessionFile("Default", withFolder("d"));
         return StartupChoice::defaultSession();
       },
       {"restore", "seed"}},
      {"Default Session on a missing disk",
       [](Fixture& f) {
         f.workspace.templatePath = "/media/unplugged/Default.tambrelix";
         return StartupChoice::defaultSession();
       },
       {"seed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.life.applyStartupChoice(c.choice(f));
    // Compares the whole list, so the seeding must come last and once, also when nothing was
    // restored. Seeding before the restore would work from a state about to be replaced.
    EXPECT_EQ(f.workspace.steps, c.steps);
  }
  Fixture later;
  ASSERT_TRUE(opened(later.life, later.sessionFile("b", withFolder("b"))));
  EXPECT_EQ(later.workspace.steps, std::vector<std::string>{"restore"}) << "a load's plan already set them";
}

TEST(SessionLifecycle, SaveDefaultSessionWritesTheStandardFileAndLeavesTheOpenSession) {
  Fixture f;
  // Three files are in play: the standard one that is to be written, "mine" which is open, and
  // "Elsewhere" which the setting names at first.
  const std::string standard = f.temp.file("template.tambrelix");
  f.sessionFile("template", withFolder("earlier"));
  const std::string mine = f.sessionFile("mine", withFolder("mine"));
  f.workspace.templatePath = f.sessionFile("Elsewhere", withFolder("elsewhere"));
  ASSERT_TRUE(f.life.loadSession(mine));
  f.edit();
  ASSERT_TRUE(savedAsDefault(f.life));
  ASSERT_TRUE(Session::load(standard));
  EXPECT_EQ(Session::load(standard)->folders.size(), 2u);
  // The setting moves from Elsewhere to the standard file, as that is now the Default Session the
  // next start should load.
  EXPECT_EQ(f.workspace.templatePath, standard);
  EXPECT_EQ(f.life.currentPath(), mine);
  EXPECT_FALSE(f.life.isDefaultSessionMode());
  EXPECT_TRUE(f.life.isDirty()) << "the open session's own file is still unsaved";
  std::vector<std::string> copies;
  // The dot at the end of the prefix leaves out template.tambrelix itself and matches only names
  // that continue after it.
  for (const auto& name : FileIO::list(f.temp.path()).value_or(std::vector<std::string>{}))
    if (name.rfind("template.tambrelix.", 0) == 0) copies.push_back(name);
  ASSERT_EQ(copies.size(), 1u) << "the replaced file is copied beside it";
  EXPECT_EQ(Session::load(f.temp.file(copies[0]))->folders[0].name, "earlier");

  // In the Default Session the mode and the open file stay too.
  Fixture d;
  d.workspace.templatePath = d.sessionFile("Elsewhere", withFolder("elsewhere"));
  d.life.applyStartupChoice(StartupChoice::defaultSession());
  ASSERT_TRUE(d.life.isDefaultSessionMode());
  ASSERT_TRUE(savedAsDefault(d.life));
  EXPECT_TRUE(d.life.isDefaultSessionMode());
  // The setting now names the standard file, but the session that is open goes on saving to the
  // file it was loaded from.
  EXPECT_EQ(d.life.currentPath(), d.temp.file("Elsewhere.tambrelix"));

  Fixture blocked;
  blocked.temp.write("blocked", "a file where the folder should be");
  SessionLifecycle life{blocked.workspace, blocked.prompts, {"", blocked.temp.file("blocked/template.tambrelix")}};
  blocked.workspace.templatePath = "/sessions/Kept.tambrelix";
  // The write fails because its folder cannot exist, and the setting may change only after a write
  // that worked; otherwise it would name a file that was never made.
  EXPECT_FALSE(savedAsDefault(life));
  EXPECT_EQ(blocked.workspace.templatePath, "/sessions/Kept.tambrelix") << "the setting keeps its old value";
}

// A snapshot that was restored stays where it is. One that could not be restored is moved out of
// the way under a dated name, and an empty one simply goes, as there is nothing to keep.
TEST(SessionLifecycle, RecoveryRestoreKeepsTheSnapshotOrACopyOfItsBytes) {
  const std::string restorable = *withFolder("lost").encoded();
  struct Case {
    const char* name;
    std::string bytes;
    bool storeRefuses;
    bool restored;
    bool snapshotStays;
    bool copyKept;
  };
  const std::vector<Case> cases = {
      {"restored", restorable, false, true, true, false},
      {"not a session", "{\"folders\": [", false, false, false, true},
      {"a store refuses it", restorable, true, false, false, true},
      {"empty", "", false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.workspace.state = withFolder("left");
    if (c.storeRefuses) f.workspace.refusal = "the mix could not be saved";
    const std::string snapshot = f.temp.write("recovery.tambrelix", c.bytes);
    f.life.restoreFromRecoverySnapshot();
    // A failed restore must leave the workspace as it was, with its folder "left".
    EXPECT_EQ(f.workspace.state.folders.at(0).name, c.restored ? "lost" : "left");
    EXPECT_EQ(FileIO::exists(snapshot), c.snapshotStays);
    std::vector<std::string> copies;
    for (const auto& name : FileIO::list(f.temp.path()).value_or(std::vector<std::string>{}))
      if (name.rfind("recovery.tambrelix.bak-unreadable-", 0) == 0) copies.push_back(name);
    ASSERT_EQ(copies.size(), c.copyKept ? 1u : 0u);
    if (c.copyKept) {
      EXPECT_EQ(FileIO::read(f.temp.file(copies[0])), c.bytes);
    }
    // Reported as a start-up failure naming the copy, never as one of an open session.
    EXPECT_TRUE(f.prompts.loadFailures.empty());
    using Reports = std::vector<std::pair<std::string, std::string>>;
    // A successful restore reports nothing. A failed one gives one report with the snapshot's path
    // and the name of the copy, or "-" for the empty snapshot.
    const Reports expected = c.restored ? Reports{} : Reports{{snapshot, c.copyKept ? copies[0] : "-"}};
    EXPECT_EQ(f.prompts.startupLoadFailures, expected);
    if (!c.restored) continue;
    // Replaced only by the next snapshot, which holds the restored work.
    f.edit();
    // The restored session counts as unsaved, so this passes true and writes; with false the
    // snapshot would be removed. The new one holds two folders, "lost" and the edit.
    f.life.updateRecoverySnapshot(f.life.isDirty());
    ASSERT_TRUE(Session::load(snapshot));
    EXPECT_EQ(Session::load(snapshot)->folders.size(), 2u);
  }
}

TEST(SessionLifecycle, OpeningReadsOffTheMainThreadAndTheNewestOpenWins) {
  Fixture f;
  f.workspace.state = withFolder("left");
  f.life.setRunners(
      [](std::function<void()> work) { GlobalQueue::async(GlobalQueue::Priority::userInitiated, std::move(work)); },
      [](std::function<void()> work) { MainQueue::async(std::move(work)); });
  const std::string a = f.sessionFile("a", withFolder("a"));
  const std::string b = f.sessionFile("b", withFolder("b"));
  // With the work on other queues, true says only that the open was begun; the workspace still
  // shows "left" after both calls.
  ASSERT_TRUE(opened(f.life, a));
  ASSERT_TRUE(opened(f.life, b));
  EXPECT_EQ(f.workspace.state.folders.at(0).name, "left") << "nothing changes before the main queue runs";
  ASSERT_TRUE(MainQueue::runUntil([&] { return f.life.currentPath() == b; }, 5));
  // Session b may be in place while the read of a is still going. Waiting for the pool and then
  // running the main queue gives a late outcome of a the chance to arrive, so the check for a
  // single restore means something.
  ASSERT_TRUE(GlobalQueue::waitUntilIdle(5));
  MainQueue::runFor(0.05);
  EXPECT_EQ(f.workspace.steps, std::vector<std::string>{"restore"}) << "the superseded open is dropped";
  EXPECT_EQ(f.workspace.state.folders.at(0).name, "b");
  std::lock_guard hold(f.workspace.preparedOnMain->lock);
  // Both sessions were prepared, each away from the main thread. The superseded one is dropped
  // only afterwards, before it reaches restore().
  EXPECT_EQ(f.workspace.preparedOnMain->onMain, (std::vector<bool>{false, false}));
  EXPECT_FALSE(f.life.isDirty());
}

// The library takes an opened session's folders on its own queue: what the user does before the
// session is in place waits for it and then acts on the opened session, never on half of each.
TEST(SessionLifecycle, WhatComesDuringARestoreWaitsForIt) {
  struct Case {
    const char* name;
    std::function<void(Fixture&, const std::function<void(bool)>&)> act;
    // Where the opened session ends up written, if anywhere.
    std::function<std::string(Fixture&)> writtenTo;
  };
  const std::vector<Case> cases = {
      {"Save", [](Fixture& f, const auto& done) { f.life.saveSession(done); },
       [](Fixture& f) { return f.temp.file("b.tambrelix"); }},
      {"Save As",
       [](Fixture& f, const auto& done) {
         f.prompts.saveLocation = f.temp.file("c.tambrelix");
         f.life.saveSessionAs(done);
       },
       [](Fixture& f) { return f.temp.file("c.tambrelix"); }},
      {"Save Default Session", [](Fixture& f, const auto& done) { f.life.setCurrentAsTemplate(done); },
       [](Fixture& f) { return f.temp.file("template.tambrelix"); }},
      {"New Session", [](Fixture& f, const auto& done) { f.life.newSession(done); },
       [](Fixture&) { return std::string(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const std::string a = f.sessionFile("a", withFolder("a"));
    const std::string b = f.sessionFile("b", withFolder("b"));
    ASSERT_TRUE(opened(f.life, a));
    // Set after a is open, so only the restore of b is held.
    f.workspace.holdRestores = true;
    // No runners are set, so reading and preparing b are over when this returns, and the open now
    // waits in finishRestore.
    f.life.openSession(b);
    ASSERT_TRUE(f.workspace.finishRestore);
    // Stays empty until the action answers, which tells "not answered yet" from an answer of
    // false.
    std::optional<bool> heard;
    c.act(f, [&](bool ok) { heard = ok; });
    EXPECT_FALSE(heard) << "answered before the session was in place";
    // Until the restore is done the open session is still a, both in path and in state, so an
    // action carried out now would act on the wrong one.
    EXPECT_EQ(f.life.currentPath(), a);
    EXPECT_FALSE(f.life.isDirty());
    // Empties the member before the call, so the function is not overwritten while it runs, should
    // the waiting action start another restore.
    std::exchange(f.workspace.finishRestore, {})();
    EXPECT_EQ(heard, true);
    auto kept = Session::load(a);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->folders.at(0).name, "a") << "the file left is not written";
    if (auto path = c.writtenTo(f); !path.empty()) {
      auto written = Session::load(path);
      ASSERT_TRUE(written);
      // The waiting save wrote b, the session that was being opened, and not the one that was
      // there when it was asked for.
      EXPECT_EQ(written->folders.at(0).name, "b");
    } else {
      EXPECT_TRUE(f.workspace.state.folders.empty());
      EXPECT_FALSE(f.life.currentPath());
    }
  }
}

// What killed saves left of a session file and of its dated copies goes when that file is opened,
// and of the application's own session files when the lifecycle starts; other hidden files stay.
TEST(SessionLifecycle, OpeningSweepsWhatKilledSavesLeft) {
  Fixture f;
  const std::string show = f.sessionFile("Show", withFolder("a"));
  const std::string suffix = ".tmp-0123456789abcdef";
  auto copyFolder = [](const std::string& file) { return SessionStore::backupPlace(file, std::nullopt); };
  // Makes two leftovers for a file: a hidden one beside it, for Show
  // .Show.tambrelix.tmp-0123456789abcdef, and one of a dated copy in the folder where its copies
  // go. Returns both paths.
  auto leftOf = [&](const std::string& file) {
    const auto place = copyFolder(file);
    // The folder for copies need not exist before a first copy is made.
    EXPECT_FALSE(FileIO::createDirectories(place.folder));
    std::vector<std::string> left = {
        Paths::join(Paths::parent(file), "." + Paths::lastComponent(file) + suffix),
        Paths::join(place.folder, "." + place.prefix + Paths::lastComponent(file) + ".bak-20260101-000000" + suffix)};
    for (const auto& path : left) EXPECT_FALSE(FileIO::writeAtomically(path, "cut"));
    return left;
  };
  // Neither may be swept: the first belongs to a file that is not opened, and the second names
  // Show but has no hexadecimal digits after .tmp-.
  const std::vector<std::string> kept = {f.temp.write(".Other.tambrelix" + suffix, "other"),
                                         f.temp.write(".Show.tambrelix.tmp-unfinished", "not ours")};
  const auto ofShow = leftOf(show);
  // Written after the fixture's lifecycle was built, so the sweep at its start cannot have taken
  // them. Only the second lifecycle below can.
  const auto ofRecovery = leftOf(f.temp.file("recovery.tambrelix"));
  const auto ofTemplate = leftOf(f.temp.file("template.tambrelix"));

  ASSERT_TRUE(f.life.loadSession(show));
  for (const auto& path : ofShow) EXPECT_FALSE(FileIO::existsNoFollow(path)) << path;
  // Opening Show clears what belongs to Show and nothing else, so the leftovers of the recovery
  // file are still there.
  for (const auto& path : ofRecovery) EXPECT_TRUE(FileIO::existsNoFollow(path)) << path;

  SessionLifecycle started{
      f.workspace, f.prompts, {f.temp.file("recovery.tambrelix"), f.temp.file("template.tambrelix")}};
  for (const auto& left : {ofRecovery, ofTemplate})
    for (const auto& path : left) EXPECT_FALSE(FileIO::existsNoFollow(path)) << path;
  for (const auto& path : kept) EXPECT_TRUE(FileIO::existsNoFollow(path)) << path;
}

// The Default Session's autosave, through its gate: a folder whose name is not UTF-8 is saved and
// the session reopens with it; a session the file cannot carry at all is never skipped in silence:
// its save fails, the user is told and the file stays as it was.
TEST(SessionLifecycle, DefaultSessionNamingAFolderThatIsNotUtf8IsSavedAndReopens) {
  Fixture f;
  const std::string file = f.sessionFile("Default", withFolder("a"));
  f.workspace.templatePath = file;
  double now = 100;
  // The gate reads its time from now, so the test moves the clock on by hand between ticks instead
  // of sleeping.
  DefaultAutosaveGate gate([&] { return now; });
  std::function<void()> tick;
  f.life.setAutosave(
      [&](std::function<void()> t) { tick = std::move(t); },
      [&](const auto& current, const auto& saved, const auto& write) { return gate.tick(current, saved, write); });
  f.life.applyStartupChoice(StartupChoice::defaultSession());
  ASSERT_TRUE(tick);
  // The bytes ff and fe occur in no UTF-8 text, so the name cannot go into JSON as it stands.
  const std::string odd = f.temp.file("\xff\xfe sounds");
  f.workspace.state.folders.push_back({"\xff\xfe sounds", odd});
  // Puts the same bytes into a key as well, since compositions are stored by file path.
  f.workspace.state.compositions = std::map<std::string, nlohmann::json>{{odd + "/a.wav", {{"pitchCents", 100}}}};
  now += 10;
  tick();
  EXPECT_FALSE(f.life.isDirty());
  EXPECT_EQ(gate.writes, 1);

  // A second workspace that starts empty, so what it holds afterwards can only have come from the
  // file.
  FakeWorkspace reopened;
  reopened.templatePath = file;
  FakePrompts prompts;
  SessionLifecycle again{reopened, prompts, {f.temp.file("recovery.tambrelix"), f.temp.file("template.tambrelix")}};
  again.applyStartupChoice(StartupChoice::defaultSession());
  ASSERT_TRUE(again.isDefaultSessionMode());
  ASSERT_EQ(reopened.state.folders.size(), 2u);
  // The path must come back byte for byte, or it would no longer name the folder on disk.
  EXPECT_EQ(reopened.state.folders[1].path, odd);
  EXPECT_EQ(reopened.state.folders[1].name, "\xff\xfe sounds");
  EXPECT_TRUE(reopened.state.compositions->contains(odd + "/a.wav"));

  const auto before = FileIO::read(file);
  // JSON has no number for infinity, so this session cannot be encoded, and unlike the odd name it
  // has no other form in the file.
  f.workspace.state.compositionSavedAt = std::map<std::string, double>{{odd + "/a.wav", INFINITY}};
  for (int i = 0; i < SessionLifecycle::failuresBeforeNotice; ++i) {
    now += 10;
    tick();
  }
  // Each tick reached the write and failed there; a gate that skipped the session would leave this
  // count lower and the user uninformed.
  EXPECT_EQ(gate.failedWrites, SessionLifecycle::failuresBeforeNotice);
  ASSERT_EQ(f.prompts.notices.size(), 1u);
  EXPECT_NE(f.prompts.notices[0].find("The Default Session could not be saved"), std::string::npos);
  EXPECT_EQ(FileIO::read(file), before);
  EXPECT_TRUE(f.life.isDirty());
}

// A large session through every path that once encoded it on the main thread: the dirty check,
// the recovery copy, Save, Save As, Save Default Session, the Default Session's autosave and the
// quit. The guard counts any whole-session encoding reached on the main thread; the dirty answers
// stay what they were, an undone change included.
TEST(SessionLifecycle, WholeSessionWorkStaysOffTheMainThread) {
  Fixture f;
  // Comparing by content would encode the session on the calling thread, which is just what the
  // guard counts. With the counter a revision costs nothing.
  f.workspace.counted = true;
  Session big;
  big.compositions.emplace();
  for (int i = 0; i < 5000; ++i)
    (*big.compositions)["/sounds/take " + std::to_string(i) + ".wav"] = {{"pitchCents", i},
                                                                         {"fxCurve", std::vector<double>(40, 0.5)}};
  const std::string file = f.sessionFile("Big", big);
  f.workspace.templatePath = file;
  std::function<void()> tick;
  // Compares revisions before writing, so a tick without a change does nothing.
  f.life.setAutosave(
      [&](std::function<void()> t) { tick = std::move(t); },
      [](const auto& current, const auto& saved, const auto& write) { return current() != saved() && write(); });
  f.life.setRunners(
      [](std::function<void()> work) { GlobalQueue::async(GlobalQueue::Priority::userInitiated, std::move(work)); },
      [](std::function<void()> work) { MainQueue::async(std::move(work)); });
  auto settle = [] {
    // Finished pool work may post to the main queue, and that may start more pool work. Waiting
    // for the pool in slices of 0.01 lets both go on until neither has anything left; the run
    // after it delivers the last outcomes.
    ASSERT_TRUE(MainQueue::runUntil([] { return GlobalQueue::waitUntilIdle(0.01); }, 60));
    MainQueue::runFor(0.05);
  };
  auto change = [&](bool add) {
    if (add)
      f.workspace.state.folders.push_back({"edit", "/sounds/edit"});
    else
      f.workspace.state.folders.pop_back();
    ++f.workspace.changes;
  };
  // Folds both counts into one number: one folder and 5000 compositions give 15000, two folders
  // 25000. A session that does not load, or has no compositions, gives -1.
  auto onDisk = [](const std::string& path) {
    auto session = Session::load(path);
    return session && session->compositions ? int(session->folders.size() * 10000 + session->compositions->size()) : -1;
  };
  ASSERT_TRUE(f.life.loadSession(file));
  // Loading the file that the template setting names is enough to enter this mode, and the
  // autosave tick further down depends on it.
  ASSERT_TRUE(f.life.isDefaultSessionMode());
  settle();
  // Done after the load has settled, so that only the work from here on is counted.
  MainThreadGuard::reset();
  MainThreadGuard::enable(true);

  EXPECT_FALSE(f.life.isDirty());
  change(true);
  EXPECT_TRUE(f.life.isDirty());
  settle();
  EXPECT_TRUE(f.life.isDirty()) << "compared: changed";
  change(false);
  // The counter stands at 2 and differs from the saved revision, so the answer is dirty until the
  // background comparison finds the content equal. Doubt counts as unsaved.
  EXPECT_TRUE(f.life.isDirty()) << "not yet compared";
  settle();
  EXPECT_FALSE(f.life.isDirty()) << "changed back to the saved state";

  change(true);
  f.life.updateRecoverySnapshot(f.life.isDirty());
  settle();
  EXPECT_EQ(onDisk(f.temp.file("recovery.tambrelix")), 15000);

  ASSERT_TRUE(tick);
  tick();
  settle();
  EXPECT_EQ(onDisk(file), 15000) << "the Default Session's autosave";
  EXPECT_FALSE(f.life.isDirty());

  std::optional<bool> saved, savedAs, savedAsDefault;
  change(true);
  f.life.saveSession([&](bool ok) { saved = ok; });
  f.prompts.saveLocation = f.temp.file("Copy.tambrelix");
  f.life.saveSessionAs([&](bool ok) { savedAs = ok; });
  // Three saves are asked for in a row without waiting. Each must give its own answer and write
  // the same two folders to its own file.
  f.life.setCurrentAsTemplate([&](bool ok) { savedAsDefault = ok; });
  EXPECT_FALSE(saved) << "the window goes on while the writer works";
  settle();
  EXPECT_EQ(saved, true);
  EXPECT_EQ(savedAs, true);
  EXPECT_EQ(savedAsDefault, true);
  EXPECT_EQ(onDisk(file), 25000);
  EXPECT_EQ(onDisk(f.temp.file("Copy.tambrelix")), 25000);
  EXPECT_EQ(onDisk(f.temp.file("template.tambrelix")), 25000);
  EXPECT_FALSE(f.life.isDirty());

  change(true);
  bool quit = false;
  // The third folder must be in the copy before the callback allows the quit, which gives 35000
  // below.
  f.life.settleRecoverySnapshot(true, [&] { quit = true; });
  settle();
  EXPECT_TRUE(quit);
  EXPECT_EQ(onDisk(f.temp.file("recovery.tambrelix")), 35000);

  // Read before the deliberate encoding below, which adds one of its own.
  const int violations = MainThreadGuard::violationCount();
  for (const auto& v : MainThreadGuard::violations()) ADD_FAILURE() << v.place << " x" << v.count;
  EXPECT_EQ(violations, 0);
  // The guard does see an encoding made here.
  Session().comparisonEncoding();
  // Shows that the guard was on and counting, without which the zero above would prove nothing.
  EXPECT_EQ(MainThreadGuard::violationCount(), 1);
  // The guard is static and shared by the whole process, so it is switched off and emptied for the
  // tests that follow.
  MainThreadGuard::enable(false);
  MainThreadGuard::reset();
}
