#pragma once
// The modal questions and panels of the session life cycle: save unsaved changes, choose where
// to save or which session to open, and the reports of a failed save or open.
#include <optional>
#include <string>

namespace SessionDialogs {

enum class SaveAnswer { save, dontSave, cancel };

// sessionName: the open file's name, or empty for an untitled session. Closing the dialog cancels.
SaveAnswer askToSaveChanges(const std::string& sessionName);
// The save panel "Save Session" proposing "Session.tambrelix"; none when cancelled.
std::optional<std::string> chooseSaveLocation();
// The open panel "Open Session" for one session file; none when cancelled.
std::optional<std::string> chooseSessionFile();
void showSaveFailure(const std::string& path, const std::string& error);
void showLoadFailure(const std::string& path, const std::string& error);
// A file the start-up could not open, when no session is open yet; keptCopy names the copy of its
// bytes kept beside it.
void showStartupLoadFailure(const std::string& path, const std::string& error,
                            const std::optional<std::string>& keptCopy);
// The informative text of the two reports above.
std::string loadFailureText(const std::string& path, const std::string& error, bool atStartup,
                            const std::optional<std::string>& keptCopy);
void showNotice(const std::string& text);

}  // namespace SessionDialogs
