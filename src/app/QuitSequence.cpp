/*
 * Decides whether the application may quit and reports it through done: true to quit, false to
 * keep running. The quit rule picks one of three paths: quit at once, write the Default Session,
 * or ask whether to save. Writing and Save As report through callbacks, so done may be called
 * after run has returned. A cancelled or failed save leads back to the running application.
 */
#include "app/QuitSequence.h"

#include "sessions/QuitRule.h"

namespace QuitSequence {

namespace {

const char* const saveInformative =
    "Save keeps your folders and projects in a session file, so you can reopen them later. Compositions saved with "
    "⇧C stay with each sound either way (the newest saved version of a sound wins). Don't Save closes without "
    "saving the session — your audio files on disk are not affected either way.";
const char* const notRespondingSentence =
    " The window stopped responding, so recent edits may not have reached the session yet.";

// The common end of the paths that do not quit: the window is shown again, if there is a hook for
// it, before the refusal is reported.
void keepRunning(const Hooks& hooks, const std::function<void(bool)>& done) {
  if (hooks.revealWindow) hooks.revealWindow();
  done(false);
}

// Without a Save As hook nothing can be written, so the application keeps running. The same
// happens when the hook reports that no file was written.
void saveAs(const SessionHooks& session, const Hooks& hooks, std::function<void(bool)> done) {
  if (!session.saveSessionAs) return keepRunning(hooks, done);
  session.saveSessionAs([hooks, done](bool written) {
    if (written) return done(true);
    keepRunning(hooks, done);
  });
}

// With nobody to ask, the answer is -1, which matches no button and so keeps the application
// running.
int ask(const Hooks& hooks, const std::string& message, const std::string& informative,
        const std::vector<std::string>& buttons) {
  return hooks.ask ? hooks.ask(message, informative, buttons) : -1;
}

}  // namespace

void run(const Facts& facts, const SessionHooks& session, const Hooks& hooks, std::function<void(bool quit)> done) {
  // Runs before the decision, so whatever it changes is already in place when session.dirty() is
  // read.
  if (hooks.storeEffects) hooks.storeEffects();
  auto decision = QuitRule::quitDecision(facts.installingUpdate, facts.hasWebView, session.defaultMode(),
                                         session.dirty(), facts.pageAlive);
  if (decision == QuitRule::QuitDecision::quitNow) return done(true);

  if (decision == QuitRule::QuitDecision::autosaveDefaultSession) {
    auto path = session.defaultSessionPath ? session.defaultSessionPath() : std::nullopt;
    // With no path or no writer there is nothing to attempt, so the quit goes ahead without a
    // question.
    if (!path || !session.writeSession) return done(true);
    // The hooks, session and done are captured by value, because the callback may outlive this
    // call.
    session.writeSession(*path, [session, hooks, done](const std::optional<std::string>& error) {
      if (!error) return done(true);
      // Quitting silently would lose every change since the last good autosave.
      int answer = ask(hooks, defaultSessionFailure,
                       "Your latest changes could not be written to the Default Session (" + *error +
                           "). Save them to another file, quit anyway and lose them, or cancel and keep working.",
                       {"Save As…", "Quit Anyway", "Cancel"});
      if (answer == 0) return saveAs(session, hooks, done);
      if (answer == 1) return done(true);
      keepRunning(hooks, done);
    });
    return;
  }

  std::string informative = saveInformative;
  if (!facts.pageAlive) informative += notRespondingSentence;
  int answer = ask(hooks, saveQuestion, informative, {"Save", "Don't Save", "Cancel"});
  if (answer == 1) return done(true);
  // Cancel (2) and an unanswered question (-1) both end here; only 0, Save, goes on.
  if (answer != 0) return keepRunning(hooks, done);
  auto path = session.currentPath();
  // A session that has no file yet needs a name first.
  if (!path) return saveAs(session, hooks, std::move(done));
  auto failed = [session, hooks, done, path = *path](const std::optional<std::string>& error) {
    if (!error) return done(true);
    if (session.presentSaveFailure) session.presentSaveFailure(path, *error);
    keepRunning(hooks, done);
  };
  // A missing writer takes the same route as a failed write: the failure is presented if possible,
  // and the application stays open.
  if (!session.writeSession) return failed("cannot save");
  session.writeSession(*path, failed);
}

}  // namespace QuitSequence
