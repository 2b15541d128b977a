#pragma once
// The shell's session hooks served by the session life cycle: New, Open, Open Recent and a file
// opened from outside ask before replacing unsaved work; Save, Save As and Save Default Session.
#include "app/SessionHooks.h"
#include "sessions/SessionLifecycle.h"

#include <functional>
#include <optional>
#include <string>

namespace SessionLink {

// The open panel for one session file; none when cancelled.
using ChooseFile = std::function<std::optional<std::string>()>;

SessionHooks hooks(SessionLifecycle& lifecycle, SessionWorkspace& workspace, SessionPrompts& prompts,
                   ChooseFile chooseSessionFile);

// Fills every hook target leaves unset from source (tests replace single hooks).
void fillUnset(SessionHooks& target, const SessionHooks& source);

}  // namespace SessionLink
