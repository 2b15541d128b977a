/*
 * Sorts the folders and projects a session names into kept, offline and rejected, then hands the
 * kept ones to the library. An offline entry stands both in the kept list and in a set of paths,
 * so apply, which reads only the lists, still passes it on, while the available lists filter it
 * out by the set. Building a plan changes nothing in the database; that waits for apply.
 */
#include "sessions/SessionRestorePlan.h"

#include "library/LibraryDatabase.h"
#include "platform/queues/Log.h"
#include "state/PathAliases.h"

namespace {

using Kind = RootPolicy::Status::Kind;
const char* const notAbsolute = "not an absolute file path";
const char* const tooMany = "too many offline entries";

}  // namespace

SessionRestorePlan SessionRestorePlan::make(const Session& session,
                                            const std::function<bool(const std::string&)>& isOnlineImport,
                                            const RootPolicy::StatusOf& given) {
  SessionRestorePlan plan;
  const RootPolicy::StatusOf status = given ? given : RootPolicy::statusesNamedBy(RootPolicy::Namer::sessionFile);
  // Returns the status, or a rejection for a relative path, and logs what is not kept plainly.
  auto classify = [&](const std::string& path, const char* what) {
    // An empty or relative path is rejected here, so the status function is asked only about paths
    // that start with a slash.
    RootPolicy::Status s =
        path.empty() || path[0] != '/' ? RootPolicy::Status{Kind::rejected, notAbsolute} : status(path);
    if (s.kind == Kind::rejected)
      Log::write(std::string("TAMBRELIX: session ") + what + " '" + path + "' skipped: " + s.message);
    return s;
  };
  auto logOffline = [](const char* what, const std::string& path, const std::string& message) {
    Log::write(std::string("TAMBRELIX: session ") + what + " '" + path + "' is offline: " + message);
  };
  for (const auto& folder : session.folders) {
    // Tested before classify, so such a folder is neither logged nor listed as rejected.
    if (isOnlineImport(folder.path)) continue;
    auto s = classify(folder.path, "folder");
    if (s.kind == Kind::rejected) {
      plan.rejected.push_back({folder.path, s.message});
    } else if (s.kind == Kind::usable) {
      plan.folders.push_back(folder);
    } else if (plan.offlineFolderPaths.size() < offlineLimit) {
      plan.folders.push_back(folder);
      plan.offlineFolderPaths.insert(folder.path);
      logOffline("folder", folder.path, s.message);
    } else {
      plan.rejected.push_back({folder.path, tooMany});
    }
  }
  // Projects share what the folders left of the limit: after 1999 offline folder paths, one
  // offline project is kept and the next is rejected. Usable projects are not limited.
  for (const auto& project : session.projects) {
    auto s = classify(project.path, "project");
    if (s.kind == Kind::rejected) {
      plan.rejected.push_back({project.path, s.message});
    } else if (s.kind == Kind::usable) {
      plan.projects.push_back(project);
    } else if (plan.offlineFolderPaths.size() + plan.offlineProjectPaths.size() < offlineLimit) {
      plan.projects.push_back(project);
      plan.offlineProjectPaths.insert(project.path);
      logOffline("project", project.path, s.message);
    } else {
      plan.rejected.push_back({project.path, tooMany});
    }
  }
  return plan;
}

// The queued work gets its own copies of names and paths, so the plan may be gone when it runs;
// the database is held by reference and must still exist then. The slash ending each prefix keeps
// neighbours apart: "/m/Song/" does not match "/m/Song 2/a.wav".
void SessionRestorePlan::apply(LibraryDatabase& database, std::function<void(bool taken)> done) const {
  std::vector<LibraryDatabase::Folder> wanted;
  for (const auto& folder : folders) wanted.push_back({folder.name, folder.path});
  std::vector<std::string> prefixes;
  for (const auto& project : projects)
    for (const auto& spelling : PathAliases::pathAliases(project.path)) prefixes.push_back(spelling + "/");
  // The rows of projects the session left go after the folders, before the opening hears of it.
  database.reconcileFoldersLater(
      std::move(wanted),
      [&database, prefixes = std::move(prefixes)] { database.pruneVirtualFolder("//projects//", prefixes); },
      std::move(done));
}

// Matches by path, so entries that share an offline path all drop out.
std::vector<Session::Folder> SessionRestorePlan::availableFolders() const {
  std::vector<Session::Folder> out;
  for (const auto& folder : folders)
    if (!offlineFolderPaths.count(folder.path)) out.push_back(folder);
  return out;
}

std::vector<Session::Project> SessionRestorePlan::availableProjects() const {
  std::vector<Session::Project> out;
  for (const auto& project : projects)
    if (!offlineProjectPaths.count(project.path)) out.push_back(project);
  return out;
}
