/*
 * Turns the life cycle, workspace and prompts into the callbacks the shell calls, and merges such
 * a set into one that is partly filled. The callbacks hold plain pointers and own nothing, so the
 * three objects must outlive every copy of the hooks.
 */
#include "app/SessionLink.h"

namespace SessionLink {

SessionHooks hooks(SessionLifecycle& lifecycle, SessionWorkspace& workspace, SessionPrompts& prompts,
                   ChooseFile chooseSessionFile) {
  SessionLifecycle* life = &lifecycle;
  SessionWorkspace* space = &workspace;
  SessionPrompts* ask = &prompts;
  SessionHooks h;
  h.isDefaultSessionMode = [life] { return life->isDefaultSessionMode(); };
  h.currentSessionPath = [life] { return life->currentPath(); };
  h.isDirty = [life] { return life->isDirty(); };
  // This path comes from the workspace, where the other session facts come from the life cycle.
  h.defaultSessionPath = [space] { return space->templateSessionPath(); };
  h.writeSession = [life](const std::string& path, SessionHooks::Written done) {
    // done must be set: it is called without a test when the write reports its end, with the
    // failure passed on as it came.
    life->writeSession(path, true, [done = std::move(done)](const FileIO::Failure& failure) { done(failure); });
  };
  h.saveSessionAs = [life](std::function<void(bool)> done) { life->saveSessionAs(std::move(done)); };
  h.presentSaveFailure = [ask](const std::string& path, const std::string& error) {
    ask->reportSaveFailure(path, error);
  };
  h.loadSession = [life](const std::string& path) { life->openSession(path); };
  h.newSession = [life] { life->newSession(); };
  h.openSessionViaPanel = [life, choose = std::move(chooseSessionFile)] {
    // An unset chooser makes the command do nothing, and a cancelled panel leaves the open session
    // alone.
    if (!choose) return;
    if (auto path = choose()) life->openSession(*path);
  };
  h.saveSession = [life] { life->saveSession(); };
  h.setCurrentAsTemplate = [life] { life->setCurrentAsTemplate(); };
  return h;
}

void fillUnset(SessionHooks& target, const SessionHooks& source) {
  // An empty std::function tests false, so a hook already set wins. With only writeSession set in
  // target, the other eleven are taken from source.
  auto fill = [](auto& mine, const auto& theirs) {
    if (!mine) mine = theirs;
  };
  // Each hook is named by hand: a new member of SessionHooks needs its own line here, or it stays
  // unset after the merge.
  fill(target.isDefaultSessionMode, source.isDefaultSessionMode);
  fill(target.currentSessionPath, source.currentSessionPath);
  fill(target.isDirty, source.isDirty);
  fill(target.defaultSessionPath, source.defaultSessionPath);
  fill(target.writeSession, source.writeSession);
  fill(target.saveSessionAs, source.saveSessionAs);
  fill(target.presentSaveFailure, source.presentSaveFailure);
  fill(target.loadSession, source.loadSession);
  fill(target.newSession, source.newSession);
  fill(target.openSessionViaPanel, source.openSessionViaPanel);
  fill(target.saveSession, source.saveSession);
  fill(target.setCurrentAsTemplate, source.setCurrentAsTemplate);
}

}  // namespace SessionLink
