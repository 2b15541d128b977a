#include "bridge/ProjectListHandlers.h"

#include "bridge/LibraryUpkeep.h"
#include "bridge/NativeBridge.h"
#include "bridge/ProjectHandlers.h"
#include "bridge/ProjectRows.h"
#include "platform/formats/PathText.h"
#include "platform/os/FileIO.h"
#include "platform/os/GlobalQueue.h"
#include "platform/os/MainQueue.h"

#include <set>

namespace ProjectListHandlers {

namespace {

using json = nlohmann::json;

const char* const notSaved = "The project list could not be saved";

void getProjects(NativeBridge& bridge, const PageArguments&, const PageReply& reply) {
  reply.value(projectsPayload(bridge));
}

void createProject(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  auto name = arguments.name(0);
  if (!name) return reply.nullWithError("Could not create project");
  auto& store = bridge.projectStore();
  auto before = store.projects();
  auto project = store.createProject(*name, arguments.path(1));
  if (!project) return reply.nullWithError("Could not create project");
  if (store.saveFailed()) {
    // A project the page is shown must still be listed after the next start; the empty folder
    // stays on disk.
    store.replace(std::move(before));
    return reply.nullWithError(notSaved);
  }
  bridge.allowedRoots().add(project->path);
  reply.value({{"project", project->toJson()}, {"projects", projectsPayload(bridge)}});
  LibraryUpkeep::refreshFileWatcher(bridge);
}

void removeProject(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  if (auto path = arguments.path(0)) {
    auto& store = bridge.projectStore();
    auto before = store.projects();
    auto removed = store.removeProject(*path);
    if (!removed.empty() && store.saveFailed()) {
      store.replace(std::move(before));
      return reply.nullWithError(notSaved);
    }
    std::set<std::string> kept{store.projectsRoot(), ProjectHandlers::exportDropFolder(bridge)};
    for (const auto& folder : bridge.library().folders()) kept.insert(folder.path);
    for (const auto& gone : removed)
      if (!kept.count(gone)) bridge.allowedRoots().remove(gone);
    auto& offline = bridge.libraryUpkeep().offlineProjectPaths;
    std::erase_if(offline, [&](const std::string& p) { return !store.isKnownProject(p); });
    ProjectRows::clear(bridge.library(), *path);
  }
  reply.value(projectsPayload(bridge));
  LibraryUpkeep::refreshFileWatcher(bridge);
}

json pathList(const std::vector<std::string>& paths) {
  json list = json::array();
  for (const auto& path : paths) list.push_back(PathText::toJson(path));
  return list;
}

void projectAvailability(NativeBridge& bridge, const PageArguments&, const PageReply& reply) {
  bridge.projectAvailability().current(
      [reply](const std::vector<std::string>& missing) { reply.value(pathList(missing)); });
}

void scanFolder(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  auto path = arguments.path(0);
  if (!path || !bridge.projectStore().isKnownProject(*path)) return reply.nullWithError("Unknown project");
  std::weak_ptr<NativeBridge> weak = bridge.weak_from_this();
  LibraryDatabase* database = &bridge.library();
  GlobalQueue::async(GlobalQueue::Priority::userInitiated, [weak, database, path = *path, reply] {
    auto files = ProjectRows::rebuild(*database, path);
    MainQueue::async([weak, path, files = std::move(files), reply] {
      // The page learns about this folder from the answer, not from an event.
      if (auto owner = weak.lock()) owner->projectAvailability().note(path, !files);
      if (!files) return reply.value({{"missing", true}, {"path", PathText::toJson(path)}});
      json list = json::array();
      for (const auto& file : *files) list.push_back(file.toJson());
      reply.value(list);
    });
  });
}

}  // namespace

json projectsPayload(NativeBridge& bridge) {
  json list = json::array();
  for (const auto& project : bridge.projectStore().projects()) {
    json object = project.toJson();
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
