#include "sessions/QuitRule.h"

namespace QuitRule {

QuitDecision quitDecision(bool installingUpdate, bool hasWebView, bool defaultSessionMode, bool sessionDirty,
                          bool uiAlive) {
  if (installingUpdate || !hasWebView) return QuitDecision::quitNow;
  if (defaultSessionMode) return QuitDecision::autosaveDefaultSession;
  if (uiAlive && !sessionDirty) return QuitDecision::quitNow;
  return QuitDecision::ask;
}

}  // namespace QuitRule
