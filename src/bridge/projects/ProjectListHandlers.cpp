/*
 * Serves the page's project list: reading it, adding and removing projects, and scanning a
 * project's files into library rows. A change is made in the store first and answered from its
 * whenSaved callback; if the save failed, the list copied beforehand is put back. Allowed roots
 * change only after a successful save. Slow database work goes to a global queue, and the scan's
 * answer returns through the main queue.
 */
#include "bridge/projects/ProjectListHandlers.h"

#include "bridge/NativeBridge.h"
#include "bridge/library/LibraryUpkeep.h"
#include "bridge/projects/ProjectHandlers.h"
#include "bridge/projects/ProjectRows.h"
#include "platform/files/FileIO.h"
#include "platform/formats/PathText.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/Log.h"
#include "platform/queues/MainQueue.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace ProjectListHandlers {

namespace {

using json = nlohmann::json;

const char* const notSaved = "The project list could not be saved";

void getProjects(NativeBridge& bridge, const PageArguments&, const PageReply& reply) {
  reply.value(projectsPayload(bridge));
}

// The page shows one text for every refusal; the log says why.
void refuseProject(const PageReply& reply, const std::string& why) {
  Log::write("TAMBRELIX: project not created: " + why);
  reply.nullWithError("Could not create project");
}

void createProject(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  auto name = arguments.name(0);
  if (!name) return refuseProject(reply, "no name");
  auto& store = bridge.projectStore();
  // Must be copied before createProject changes the list, as it is what a failed save restores.
  auto before = store.projects();
  auto project = store.createProject(*name, arguments.path(1));
  if (!project) return refuseProject(reply, project.reason());
  // Answered once the list is on disk.
  std::weak_ptr<NativeBridge> weak = bridge.weak_from_this();
  store.whenSaved([weak, before = std::move(before), project = *project, reply](bool failed) mutable {
    auto self = weak.lock();
    if (!self) return;
    if (failed) {
      // A project the page is shown must still be listed after the next start; the empty folder
      // stays on disk.
      self->projectStore().replace(std::move(before));
      return reply.nullWithError(notSaved);
    }
    // The folder is allowed before the page hears of the project, so its first request for it is
    // not turned away.
    self->allowedRoots().add(project.path);
    reply.value({{"project", project.toJson()}, {"projects", projectsPayload(*self)}});
    LibraryUpkeep::refreshFileWatcher(*self);
  });
}

void removeProject(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  auto path = arguments.path(0);
  // Without a usable path nothing is removed, and the page simply gets the current list.
  if (!path) {
    reply.value(projectsPayload(bridge));
    return LibraryUpkeep::refreshFileWatcher(bridge);
  }
  auto& store = bridge.projectStore();
  auto before = store.projects();
  auto removed = store.removeProject(*path);
  // Answered once the list is on disk.
  std::weak_ptr<NativeBridge> weak = bridge.weak_from_this();
  store.whenSaved([weak, before = std::move(before), removed, path = *path, reply](bool failed) mutable {
    auto self = weak.lock();
    if (!self) return;
    auto& projects = self->projectStore();
    // A failed save matters only when something was removed; otherwise the list is unchanged and
    // there is nothing to put back.
    if (!removed.empty() && failed) {
      projects.replace(std::move(before));
      return reply.nullWithError(notSaved);
    }
    // A removed project's folder may still serve as the projects root, the drop folder or a
    // library folder. Its path is then in this set and stays allowed; dropping it would cut off
    // that other use.
    std::set<std::string> kept{projects.projectsRoot(), ProjectHandlers::exportDropFolder(*self)};
    for (const auto& folder : self->library().folders()) kept.insert(folder.path);
    for (const auto& gone : removed)
      if (!kept.count(gone)) self->allowedRoots().remove(gone);
    auto& offline = LibraryUpkeep::state(*self).offlineProjectPaths;
    // Runs after the removal, so isKnownProject already answers for the shortened list.
    std::erase_if(offline, [&](const std::string& p) { return !projects.isKnownProject(p); });
    // Seconds for a big project: its rows go off the main thread.
    LibraryDatabase* database = &self->library();
    // The reply below does not wait for this, so the project's rows may outlast its place in the
    // list for a while.
    if (!removed.empty())
      GlobalQueue::async(GlobalQueue::Priority::utility, [database, path] { ProjectRows::clear(*database, path); });
    reply.value(projectsPayload(*self));
    LibraryUpkeep::refreshFileWatcher(*self);
  });
}

json pathList(const std::vector<std::string>& paths) {
  // Starts as an array so that no paths gives [] rather than null.
  json list = json::array();
  for (const auto& path : paths) list.push_back(PathText::toJson(path));
  return list;
}

void projectAvailability(NativeBridge& bridge, const PageArguments&, const PageReply& reply) {
  bridge.projectAvailability().current(
      [reply](const std::vector<std::string>& missing) { reply.value(pathList(missing)); });
}

// The window of scanned files the page asked for with a second argument {"offset", "limit"}: as
// the library list's pages, at most 1500. Without one the answer holds every file.
struct ScanWindow {
  size_t offset = 0;
  size_t limit = std::numeric_limits<size_t>::max();
};

ScanWindow scanWindow(const PageArguments& arguments) {
  ScanWindow window;
  auto dictionary = arguments.count() >= 2 ? arguments.object(1) : std::nullopt;
  if (!dictionary) return window;
  // Passing an object is enough to set the cap: an empty one asks for the first 1500 files, while
  // no object leaves the limit open.
  window.limit = maxScannedFilesAnswered;
  auto number = [&](const char* key) -> std::optional<double> {
    auto it = dictionary->find(key);
    auto n = it == dictionary->end() ? std::nullopt : PageArguments::numberOf(*it);
    return n && std::isfinite(*n) ? n : std::nullopt;
  };
  // An offset of -5 becomes 0 and 20.8 becomes 20; a value that is no finite number keeps 0.
  if (auto offset = number("offset")) window.offset = size_t(std::clamp(std::trunc(*offset), 0.0, 2147483647.0));
  // A limit of 0 becomes 1 and 9000 becomes 1500.
  if (auto limit = number("limit"))
    window.limit = size_t(std::clamp(std::trunc(*limit), 1.0, double(maxScannedFilesAnswered)));
  return window;
}

void scanFolder(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  auto path = arguments.path(0);
  if (!path || !bridge.projectStore().isKnownProject(*path)) return reply.nullWithError("Unknown project");
  std::weak_ptr<NativeBridge> weak = bridge.weak_from_this();
  LibraryDatabase* database = &bridge.library();
  // Read now, because the arguments are only borrowed for the length of this call.
  const ScanWindow window = scanWindow(arguments);
  GlobalQueue::async(GlobalQueue::Priority::userInitiated, [weak, database, path = *path, reply, window] {
    // The whole project is rebuilt whatever the window is; the window only cuts the answer, so
    // each page requested repeats the rebuild.
    auto files = ProjectRows::rebuild(*database, path);
    // Encoded here, off the main thread: a big project's answer held it for seconds.
    std::optional<json> list;
    // An unset list means that rebuild gave no files at all to work with, which is reported as
    // missing; a project without files still gets an empty array.
    if (files) {
      list = json::array();
      // With 4000 files, offset 3000 and limit 1500, this sends entries 3000 to 3999. An offset
      // past the end sends an empty array.
      for (size_t i = window.offset; i < files->size() && i - window.offset < window.limit; ++i)
        list->push_back((*files)[i].toJson());
    }
    MainQueue::async([weak, path, list = std::move(list), reply]() mutable {
      // The page learns about this folder from the answer, not from an event.
      if (auto owner = weak.lock()) owner->projectAvailability().note(path, !list);
      // A missing folder is answered with an object and a scan with an array, so the page can tell
      // them apart by shape.
      if (!list) return reply.value({{"missing", true}, {"path", PathText::toJson(path)}});
      reply.value(std::move(*list));
    });
  });
}

}  // namespace

json projectsPayload(NativeBridge& bridge) {
  json list = json::array();
  for (const auto& project : bridge.projectStore().projects()) {
    json object = project.toJson();
    // Looked up on disk at each call and set only on the copy sent to the page.
    object["offline"] = !FileIO::exists(project.path);
    list.push_back(std::move(object));
  }
  return list;
}

void install(NativeBridge& bridge) {
  bridge.addHandler("getProjects", getProjects);
  bridge.addHandler("createProject", createProject);
  bridge.addHandler("removeProject", removeProject);
  bridge.addHandler("projectAvailability", projectAvailability);
  bridge.addHandler("scanFolder", scanFolder);
}

}  // namespace ProjectListHandlers
