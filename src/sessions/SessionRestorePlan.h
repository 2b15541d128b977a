#pragma once
// What a session's folders and projects become when it is opened: kept (usable or offline, so an
// unmounted disk loses nothing) or rejected with a reason, so a bad entry never widens what the
// application may touch.
#include "sessions/Session.h"
#include "state/RootPolicy.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class LibraryDatabase;

struct SessionRestorePlan {
  struct Rejected {
    std::string path;
    std::string reason;
    bool operator==(const Rejected&) const = default;
  };

  std::vector<Session::Folder> folders;  // usable and offline, session order
  std::set<std::string> offlineFolderPaths;
  std::vector<Session::Project> projects;  // unchanged, parentPath included
  std::set<std::string> offlineProjectPaths;
  std::vector<Rejected> rejected;  // folders first, then projects

  // Offline entries a plan keeps, folders and projects together.
  static constexpr size_t offlineLimit = 2000;

  // Online-import folders are left out without a trace. Logs one line per offline or rejected
  // entry, except those over the offline limit. Without status, RootPolicy's rule for folders a
  // session file names, with the user's places resolved once for the whole plan.
  static SessionRestorePlan make(const Session& session, const std::function<bool(const std::string&)>& isOnlineImport,
                                 const RootPolicy::StatusOf& status = {});

  // Makes the database's folders the plan's (offline ones keep their rows) and drops project rows
  // no kept project holds, on the library's queue: a session's folders make it wait behind a
  // scan. done hears on the main queue whether the database took the folders (else it holds the
  // ones it had).
  void apply(LibraryDatabase& database, std::function<void(bool taken)> done) const;

  // The kept entries that are not offline: those to scan and to allow.
  std::vector<Session::Folder> availableFolders() const;
  std::vector<Session::Project> availableProjects() const;
};
