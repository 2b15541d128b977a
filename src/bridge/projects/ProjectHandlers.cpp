/*
 * Answers the page's messages about where projects and exports go, and copies sounds into project
 * folders. Folder choices come back from a panel's callback, are checked against the root rules
 * and then stored in the settings. Copies finish later and send their reply from a callback.
 * Callbacks that need the bridge hold it weakly and look it up again, except in the region copy,
 * which keeps it alive until its reply is sent.
 */
#include "bridge/projects/ProjectHandlers.h"

#include "bridge/BackgroundReply.h"
#include "bridge/FileURL.h"
#include "bridge/NativeBridge.h"
#include "bridge/export/ExportJobBuilder.h"
#include "bridge/files/CopyActivity.h"
#include "bridge/files/FileActionHandlers.h"
#include "bridge/library/LibraryUpkeep.h"
#include "export/ExportPlan.h"
#include "export/ExportRenderCache.h"
#include "export/ProjectRegionRender.h"
#include "export/RenderFolderTrim.h"
#include "platform/files/FileIO.h"
#include "platform/files/Folders.h"
#include "platform/files/Paths.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/MainQueue.h"
#include "projects/ProjectCopy.h"
#include "projects/SafeCopy.h"
#include "state/RootPolicy.h"

#include <algorithm>
#include <exception>

namespace ProjectHandlers {

namespace {

using json = nlohmann::json;

// Compares the exact text of the registered folder's path; a file or folder inside it does not
// match.
bool isLibraryFolder(NativeBridge& bridge, const std::string& path) {
  for (const auto& folder : bridge.library().folders())
    if (folder.path == path) return true;
  return false;
}

void setProjectsLocation(NativeBridge& bridge, const PageArguments&, const PageReply& reply) {
  auto& services = bridge.services();
  // Shared by the two ways of ending without a choice, no panel and a dismissed panel. It reads
  // the location at the time of the answer, so the page can go on showing what is in force.
  auto cancelled = [](NativeBridge& b, const PageReply& r) {
    r.value({{"path", projectsRoot(b)}, {"isCustom", b.projectStore().rootOverride.has_value()}, {"cancelled", true}});
  };
  if (!services.openFolderPanel) return cancelled(bridge, reply);
  std::weak_ptr<NativeBridge> weak = bridge.weak_from_this();
  services.openFolderPanel(
      "Choose where TAMBRELIX creates project folders",
      [weak, reply, cancelled](const std::optional<std::string>& chosen) {
        auto self = weak.lock();
        // The panel may be answered after the bridge is gone; the page's call is still settled,
        // with null.
        if (!self) return reply.null();
        if (!chosen) return cancelled(*self, reply);
        // A root as broad as the home folder would open everything to the page.
        if (auto refusal = self->admitChosenFolder(*chosen)) return reply.nullWithError(*refusal);
        // The settings are copied whole, changed in one field and handed back, so the other fields
        // keep their values.
        AppSettings settings = self->settingsStore().settings();
        settings.projectsRootPath = Paths::standardized(*chosen);
        self->settingsStore().update(settings).ignore("the store logged it and keeps the settings while the app runs");
        // Answered from the local copy, whether or not the settings reached the disk.
        reply.value({{"path", *settings.projectsRootPath}, {"isCustom", true}});
      });
}

void ensureExportDropFolder(NativeBridge& bridge, const PageArguments&, const PageReply& reply) {
  std::string folder = exportDropFolder(bridge);
  // createDirectories gives true on failure. The directory check is made as well, so that
  // something else sitting at that path is not taken for the folder.
  if (FileIO::createDirectories(folder) || !FileIO::isDirectory(folder))
    return reply.nullWithError("Could not create " + folder);
  // Done before the library check, so a folder that is already listed passes through admission
  // too.
  if (auto refusal = bridge.admitChosenFolder(folder)) return reply.nullWithError(*refusal);
  std::string name = Paths::lastComponent(folder);
  // The common repeat call ends here and never waits for the database queue.
  if (isLibraryFolder(bridge, folder)) return reply.value({{"path", folder}, {"name", name}, {"added", false}});
  // The write waits its turn behind a scan's or the fill's: off the main thread.
  LibraryDatabase* database = &bridge.library();
  std::weak_ptr<NativeBridge> weak = bridge.weak_from_this();
  BackgroundReply::answerInLibraryOrder(
      *database, reply,
      [database, folder, name] {
        // A second ask queued before the first was written finds it there.
        auto folders = database->folders();
        bool there = std::any_of(folders.begin(), folders.end(), [&](const auto& f) { return f.path == folder; });
        // "added" is true only for the call that inserted the row: of two asks queued together the
        // first answers true and the second false, because && skips addFolder once the folder is
        // there.
        return json{{"path", folder}, {"name", name}, {"added", !there && database->addFolder(name, folder)}};
      },
      [weak] {
        if (auto self = weak.lock()) LibraryUpkeep::refreshFileWatcher(*self);
      });
}

void chooseExportDropFolder(NativeBridge& bridge, const PageArguments&, const PageReply& reply) {
  auto& services = bridge.services();
  // Without a panel the page gets the same answer as for a dismissed one: the folder in force and
  // "cancelled".
  if (!services.openFolderPanel) return reply.value({{"path", exportDropFolder(bridge)}, {"cancelled", true}});
  std::weak_ptr<NativeBridge> weak = bridge.weak_from_this();
  services.openFolderPanel(
      "Choose the folder for results dropped into All Files", [weak, reply](const std::optional<std::string>& chosen) {
        auto self = weak.lock();
        if (!self) return reply.null();
        if (!chosen) return reply.value({{"path", exportDropFolder(*self)}, {"cancelled", true}});
        // Stored, it would not be used: the drop folder stays what it was.
        if (auto refusal = RootPolicy::refusal(*chosen)) return reply.nullWithError(*refusal);
        AppSettings settings = self->settingsStore().settings();
        // The folder is only recorded here, neither created nor admitted; ensureExportDropFolder
        // does both when the page asks for it.
        settings.exportDropFolderPath = Paths::standardized(*chosen);
        self->settingsStore().update(settings).ignore("the store logged it and keeps the settings while the app runs");
        reply.value({{"path", settings.exportDropFolderPath}});
      });
}

void revealProject(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  auto path = arguments.path(0);
  // Only a listed project or a library folder is opened. For other paths nothing happens, and the
  // reply is null either way, so the page cannot tell the cases apart.
  if (path && (bridge.projectStore().isKnownProject(*path) || isLibraryFolder(bridge, *path)) &&
      bridge.services().openURL)
    bridge.services().openURL(FileURL::fromPath(*path));
  reply.null();
}

// Carries the result of copyRegion's background work to the main queue. That work ends with either
// created or failure set, which is why the main-queue step may dereference created once failure is
// ruled out.
struct CopyOutcome {
  std::optional<std::string> created;
  bool alreadyThere = false;
  std::optional<std::string> failure;
};

// Leaves the copying to ProjectCopy and lends it two hooks into the bridge: compositionFor looks
// up the composition stored for a path, and adopt stores one for the new copy. Both do nothing
// once the bridge is gone, so the file may then arrive without its composition.
void copyWholeFile(NativeBridge& bridge, const std::string& source, const std::string& folder, const PageReply& reply) {
  std::string name = Paths::lastComponent(source);
  // Shared, because the progress and completion callbacks both use it after this function has
  // returned.
  auto activity = std::make_shared<CopyActivity>(bridge.webView(), name, 1);
  activity->start();
  std::weak_ptr<NativeBridge> weak = bridge.weak_from_this();
  auto compositionFor = [weak](const std::string& path) -> std::optional<TrackComposition> {
    auto self = weak.lock();
    if (!self) return std::nullopt;
    return self->compositionStore().composition(path);
  };
  auto adopt = [weak](const TrackComposition& composition, const std::string& path) {
    auto self = weak.lock();
    if (!self) return;
    FileActionHandlers::state(*self).ownCopyPaths.insert(path);
    self->compositionStore()
        .set(composition, path)
        .ignore("the store told the user, and the copy's composition stays while the app runs");
  };
  ProjectCopy::copyWholeFileAsync(
      source, folder, compositionFor, adopt, [activity](double fraction) { activity->progress(fraction); },
      [activity, reply, name](const ProjectCopy::Result& result) {
        // The reply is sent from end's callback rather than directly, which ties the page's answer
        // to the end of the progress display.
        activity->end([reply, result, name] {
          if (result.failure) return reply.nullWithError("Couldn't copy " + name + ": " + *result.failure);
          const auto& outcome = result.outcome;
          // No new file was made, so created is null and alreadyThere tells this apart from a
          // fresh copy.
          if (outcome.alreadyThere) return reply.value({{"created", nullptr}, {"alreadyThere", true}});
          reply.value({{"created", outcome.created ? json(*outcome.created) : json(nullptr)},
                       {"compositionCopied", outcome.compositionCopied}});
        });
      });
}

// The region as the user hears it, rendered and copied into the folder; everything the render
// reads is taken now, so later changes of the audition do not reach it.
void copyRegion(NativeBridge& bridge, const std::string& source, double start, double end, bool reverse,
                const std::string& folder, const PageReply& reply) {
  ExportPlan::Values region;
  region.start = start;
  region.end = end;
  region.reverse = reverse;
  auto job = ExportPlan::selectionExportJob(region, source, ExportJobBuilder::sources(bridge));
  auto context = ExportJobBuilder::renderContext(bridge);

  // Taken before the work is queued, so the folder is already held while the render waits its
  // turn. The work must call release() on success and failure alike.
  auto release = SafeCopy::holdPending(folder);
  std::shared_ptr<NativeBridge> strong = bridge.shared_from_this();  // the reply is always sent
  // Captured by value, since the arguments are gone when this runs. The closure is mutable so that
  // strong can be moved out of it; with a mere copy, the worker's own reference could be the last
  // one and destroy the bridge off the main thread.
  GlobalQueue::async(GlobalQueue::Priority::userInitiated, [=]() mutable {
    CopyOutcome outcome;
    try {
      std::string rendered = ProjectRegionRender::render(job, context);
      auto copied = SafeCopy::copy(rendered, folder, Paths::lastComponent(rendered));
      if (copied)
        outcome.created = *copied;
      else
        outcome.failure = copied.reason();
    } catch (const std::exception& error) {
      outcome.failure = error.what();
    }
    release();
    // The stages' files are nobody's once the copy is in the project; they age out with the rest.
    auto& cache = strong->exportRenderCache();
    // cache refers into the bridge, so the trim has to finish before strong is moved away. Files
    // the cache has handed out are spared.
    RenderFolderTrim::trim([&cache](const std::string& file) { return cache.isHandedOut(file); });
    // The bridge is let go on the main thread only.
    MainQueue::async([strong = std::move(strong), reply, outcome] {
      if (outcome.failure) return reply.nullWithError("Export failed: " + *outcome.failure);
      FileActionHandlers::state(*strong).ownCopyPaths.insert(*outcome.created);
      reply.value({{"created", *outcome.created}});
    });
  });
}

// Arguments: 0 the destination, 1 a source file, 2 and 3 the start and end of a region, 4 whether
// it is reversed. A permitted source file wins over a region; one that is missing or not permitted
// falls through to the region instead of failing at once.
void copyToProject(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  auto destination = arguments.path(0);
  if (!destination ||
      (!bridge.projectStore().isKnownProject(*destination) && !bridge.allowedRoots().isAllowed(*destination)))
    return reply.nullWithError("Unknown destination");
  if (auto source = arguments.path(1); source && bridge.allowedRoots().isAllowed(*source))
    return copyWholeFile(bridge, *source, *destination, reply);
  auto start = arguments.number(2);
  auto end = arguments.number(3);
  // A start of 2.0 with an end of 2.005 is too short and ends in "Nothing to copy", as does an end
  // before the start.
  if (arguments.count() >= 4 && start && end && *end - *start > 0.01) {
    auto& calls = bridge.calls();
    // The region names no file, so the sound comes from the loadedSoundPath callback, which may be
    // unset. Its path must still exist and lie in an allowed root.
    auto loaded = calls.loadedSoundPath ? calls.loadedSoundPath() : std::nullopt;
    if (!loaded || !FileIO::exists(*loaded) || !bridge.allowedRoots().isAllowed(*loaded))
      return reply.nullWithError("No loaded file");
    return copyRegion(bridge, *loaded, *start, *end, arguments.boolean(4).value_or(false), *destination, reply);
  }
  reply.nullWithError("Nothing to copy");
}

void getProjectsLocation(NativeBridge& b, const PageArguments&, const PageReply& reply) {
  reply.value({{"path", projectsRoot(b)}, {"isCustom", b.projectStore().rootOverride.has_value()}});
}

void getExportDropFolder(NativeBridge& b, const PageArguments&, const PageReply& reply) {
  // Both values pass through chosenDropFolder, so a stored folder that is refused shows as the
  // default path with isCustom false.
  reply.value({{"path", exportDropFolder(b)}, {"isCustom", chosenDropFolder(b).has_value()}});
}

}  // namespace

std::string projectsRoot(NativeBridge& bridge) { return bridge.projectStore().projectsRoot(); }

std::optional<std::string> chosenDropFolder(NativeBridge& bridge) {
  const std::string& chosen = bridge.settingsStore().settings().exportDropFolderPath;
  // A stored folder that could never be a root (a hand-edited "/", a key folder) is not used.
  if (chosen.empty() || RootPolicy::refusal(chosen)) return std::nullopt;
  return chosen;
}

std::string exportDropFolder(NativeBridge& bridge) {
  return chosenDropFolder(bridge).value_or(Paths::join(Folders::musicFolder(), "TAMBRELIX Exports"));
}

void install(NativeBridge& bridge) {
  bridge.addHandler("getProjectsLocation", getProjectsLocation);
  bridge.addHandler("setProjectsLocation", setProjectsLocation);
  bridge.addHandler("getExportDropFolder", getExportDropFolder);
  bridge.addHandler("ensureExportDropFolder", ensureExportDropFolder);
  bridge.addHandler("chooseExportDropFolder", chooseExportDropFolder);
  bridge.addHandler("revealProject", revealProject);
  bridge.addHandler("copyToProject", copyToProject);
}

}  // namespace ProjectHandlers
