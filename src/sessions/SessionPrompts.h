#pragma once
// The questions and reports the session life cycle puts to the user. The shell answers them
// with its dialogs; tests answer with fixed replies.
#include <optional>
#include <string>

class SessionPrompts {
 public:
  enum class Answer { save, dontSave, cancel };

  virtual ~SessionPrompts() = default;

  // Unsaved work is about to be replaced: Save, Don't Save or Cancel.
  virtual Answer askToSaveChanges(const std::optional<std::string>& currentPath) = 0;
  // The save panel; none when cancelled.
  virtual std::optional<std::string> chooseSaveLocation() = 0;
  virtual void reportSaveFailure(const std::string& path, const std::string& error) = 0;
  virtual void reportLoadFailure(const std::string& path, const std::string& error) = 0;
  // The same at start-up, when no session is open yet; keptCopy is the file name of the copy of
  // its bytes kept beside it.
  virtual void reportStartupLoadFailure(const std::string& path, const std::string& error,
                                        const std::optional<std::string>& keptCopy) {
    (void)keptCopy;
    reportLoadFailure(path, error);
  }
  // A one-line notice the user should see (start-up or during the run).
  virtual void notice(const std::string& text) = 0;
};
