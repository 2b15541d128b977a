/*
 * Passes each question and report of the session life cycle to the matching desktop dialog and
 * turns the dialog's answer into the life cycle's own type. Only notice() depends on state:
 * starting decides between the kept list and a dialog.
 */
#include "app/SessionDialogPrompts.h"

#include "platform/files/Paths.h"
#include "platform/ui/SessionDialogs.h"

// A session without a path yet hands the dialog an empty name.
SessionPrompts::Answer SessionDialogPrompts::askToSaveChanges(const std::optional<std::string>& currentPath) {
  switch (SessionDialogs::askToSaveChanges(currentPath ? Paths::stem(*currentPath) : "")) {
    case SessionDialogs::SaveAnswer::save:
      return Answer::save;
    case SessionDialogs::SaveAnswer::dontSave:
      return Answer::dontSave;
    // Cancel shares the final return, so a value outside the three cases also cancels and never
    // counts as leave to drop changes.
    case SessionDialogs::SaveAnswer::cancel:
      break;
  }
  return Answer::cancel;
}

std::optional<std::string> SessionDialogPrompts::chooseSaveLocation() { return SessionDialogs::chooseSaveLocation(); }

void SessionDialogPrompts::reportSaveFailure(const std::string& path, const std::string& error) {
  SessionDialogs::showSaveFailure(path, error);
}

void SessionDialogPrompts::reportLoadFailure(const std::string& path, const std::string& error) {
  SessionDialogs::showLoadFailure(path, error);
}

void SessionDialogPrompts::reportStartupLoadFailure(const std::string& path, const std::string& error,
                                                    const std::optional<std::string>& keptCopy) {
  SessionDialogs::showStartupLoadFailure(path, error, keptCopy);
}

void SessionDialogPrompts::notice(const std::string& text) {
  if (starting) {
    startupNotices.push_back(text);
  } else {
    SessionDialogs::showNotice(text);
  }
}
