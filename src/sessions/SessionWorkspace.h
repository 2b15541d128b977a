#pragma once
// What the session life cycle needs from the live application: the snapshot of the workspace,
// putting a decoded session in place, emptying it, and the settings and recent list it touches.
#include "platform/files/Failure.h"

#include "sessions/Session.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class SessionWorkspace {
 public:
  virtual ~SessionWorkspace() = default;

  // The library folders, projects, compositions, mix and layout as a session.
  virtual Session snapshot() const = 0;
  // The same in two steps: taken on the main thread, the workspace's records are copied as they
  // are; the session is built from the copies when called, on any thread.
  using Capture = std::function<Session()>;
  virtual Capture capture() const {
    return [session = snapshot()] { return session; };
  }
  // A text that moves on whenever the content of the snapshot may have changed: equal revisions
  // mean equal content. Cheap: the live stores give their change counts. By default the content
  // itself.
  using Revision = std::string;
  virtual Revision revision() const { return snapshot().comparisonEncoding(); }
  // A session ready to become the workspace: every record decoded, its renames replayed and what
  // its folders and projects become worked out, while nothing of the workspace has changed yet.
  class Prepared {
   public:
    virtual ~Prepared() = default;
  };
  // Prepares a decoded session; fileModified is its file's modification time. None, with the
  // reason in *error, when a record of the session does not decode.
  using Preparer = std::function<std::unique_ptr<Prepared>(
      const Session& session, const std::optional<double>& fileModified, std::string* error)>;
  // Taken on the main thread; the preparer holds copies of what it reads, so it runs on any thread.
  virtual Preparer preparer() const = 0;
  // Makes a prepared session the workspace: rescan, compositions, mix, roots and layout. A store
  // that cannot save it holds it while the app runs and the user is told; done hears, on the main
  // thread, a failure with the reason only when the session cannot be put in place at all. The
  // library takes the folders on its own queue, so done may come after the call has returned.
  using Restored = std::function<void(Failure)>;
  virtual void restore(std::shared_ptr<Prepared> prepared, Restored done) = 0;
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
  // it stands (the start-up choice may have loaded nothing), off the main thread as each asks the
  // disk. Nothing to do without such records.
  virtual void seedOfflineEntriesFromState() {}
};
