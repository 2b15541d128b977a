#pragma once
// What the shell needs of the open session (its title, whether it holds unsaved work, saving and
// opening it), as callbacks the session code fills in. An unset hook means the feature is absent:
// no session file, nothing unsaved, nothing to save.
// Not folded into SessionLifecycle: the quit, menu and window tests replace single hooks here.
#include <functional>
#include <optional>
#include <string>

struct SessionHooks {
  std::function<bool()> isDefaultSessionMode;
  std::function<std::optional<std::string>()> currentSessionPath;
  std::function<bool()> isDirty;
  // The Default Session's file (none when unset).
  std::function<std::optional<std::string>()> defaultSessionPath;
  // Writes the session to path (an existing file is backed up first); done hears the failure's
  // text, or none, once the write has ended (the window goes on meanwhile).
  using Written = std::function<void(const std::optional<std::string>& error)>;
  std::function<void(const std::string& path, Written done)> writeSession;
  // Asks for a file and writes the session there; done(true) when a file was written.
  std::function<void(std::function<void(bool written)> done)> saveSessionAs;
  std::function<void(const std::string& path, const std::string& error)> presentSaveFailure;
  std::function<void(const std::string& path)> loadSession;
  std::function<void()> newSession;
  std::function<void()> openSessionViaPanel;
  std::function<void()> saveSession;
  std::function<void()> setCurrentAsTemplate;

  bool defaultMode() const { return isDefaultSessionMode && isDefaultSessionMode(); }
  std::optional<std::string> currentPath() const { return currentSessionPath ? currentSessionPath() : std::nullopt; }
  bool dirty() const { return isDirty && isDirty(); }
};
