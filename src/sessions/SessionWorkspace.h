#pragma once
// What the session life cycle needs from the live application: the snapshot of the workspace,
// putting a decoded session in place, emptying it, and the settings and recent list it touches.
#include "sessions/Session.h"

#include <optional>
#include <string>

class SessionWorkspace {
 public:
  virtual ~SessionWorkspace() = default;

  // The library folders, projects, compositions, mix and layout as a session.
  virtual Session snapshot() const = 0;
  // Makes the decoded session the workspace: rename replay, restore plan, rescan, compositions,
  // mix, roots and layout. fileModified is the session file's modification time.
  virtual void restore(const Session& session, const std::optional<double>& fileModified) = 0;
  // Removes the library folders, the projects and the mix tracks.
  virtual void clear() = 0;

  virtual std::optional<std::string> templateSessionPath() const = 0;
  virtual void setTemplateSessionPath(const std::string& path) = 0;
  virtual bool settingsDamaged() const = 0;
  virtual void addRecentSession(const std::string& path) = 0;
  // A session was loaded or emptied: tell the page ("sessionLoaded").
  virtual void sessionLoaded() = 0;
  // The open file, its dirty state or the mode changed: refresh the window title.
  virtual void contextChanged() = 0;
  // Which library folders and projects sit on missing volumes, found again from the workspace as
  // it stands (the start-up choice may have loaded nothing). Nothing to do without such records.
  virtual void seedOfflineEntriesFromState() {}
};
