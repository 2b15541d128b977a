#pragma once
// What quitting does, as a function of the application's state: quit at once, ask whether to
// save the session, or write the Default Session and quit. A page that stopped responding may
// not have reported recent edits, so a clean session is not trusted then.
namespace QuitRule {

enum class QuitDecision { quitNow, ask, autosaveDefaultSession };

QuitDecision quitDecision(bool installingUpdate, bool hasWebView, bool defaultSessionMode, bool sessionDirty,
                          bool uiAlive);

}  // namespace QuitRule
