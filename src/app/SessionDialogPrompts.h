#pragma once
// The session life cycle's questions and reports as the desktop's dialogs. Notices raised while
// the application starts are kept for the shell to show with its other start-up notices.
#include "sessions/SessionPrompts.h"

#include <vector>

class SessionDialogPrompts : public SessionPrompts {
 public:
  Answer askToSaveChanges(const std::optional<std::string>& currentPath) override;
  std::optional<std::string> chooseSaveLocation() override;
  void reportSaveFailure(const std::string& path, const std::string& error) override;
  void reportLoadFailure(const std::string& path, const std::string& error) override;
  void reportStartupLoadFailure(const std::string& path, const std::string& error,
                                const std::optional<std::string>& keptCopy) override;
  void notice(const std::string& text) override;

  // While true, notices go to startupNotices instead of a dialog.
  bool starting = true;
  std::vector<std::string> startupNotices;
};
