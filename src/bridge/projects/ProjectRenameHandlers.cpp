/*
 * Answers the page's renameProject call by running ProjectRename::perform with two callbacks that
 * share one OutcomeBox. The first takes the rename's result, answers at once on failure or when
 * nothing moved, and otherwise lets the bridge follow the rename. The second takes the library's
 * warnings and sends the final answer with both paths and the fresh project list.
 */
#include "bridge/projects/ProjectRenameHandlers.h"

#include "bridge/NativeBridge.h"
#include "bridge/projects/ProjectListHandlers.h"
#include "platform/formats/PathText.h"

#include <memory>

namespace ProjectRenameHandlers {

namespace {

// Joins the rename's result with the warnings that arrive once the library answered.
struct OutcomeBox {
  std::optional<ProjectRename::Outcome> outcome;
  std::vector<std::string> followWarnings;
};

void renameProject(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  auto path = arguments.path(0);
  auto name = arguments.name(1);
  if (!path || !name) return reply.nullWithError("Unknown project");
  auto box = std::make_shared<OutcomeBox>();
  // Both callbacks hold the bridge weakly, since the window may close before the library answers;
  // the shared box lives as long as either callback does.
  std::weak_ptr<NativeBridge> weak = bridge.weak_from_this();
  auto stores = bridge.renameStores();
  stores.owner = std::weak_ptr<void>(weak);
  ProjectRename::perform(
      *path, *name, stores,
      [weak, box, reply](Expected<ProjectRename::Outcome> result) {
        auto alive = weak.lock();
        if (!alive) return;
        if (!result) return reply.nullWithError(result.reason());
        if (result->moved.empty()) return reply.value({{"ok", true}, {"unchanged", true}});
        box->outcome = *result;
        box->followWarnings = alive->followProjectRename(*result);
      },
      [weak, box, reply](const std::vector<std::string>& warnings) {
        auto alive = weak.lock();
        if (!alive || !box->outcome) return reply.null();
        auto all = warnings;
        all.insert(all.end(), box->followWarnings.begin(), box->followWarnings.end());
        nlohmann::json answer = {{"ok", true},
                                 {"oldPath", PathText::toJson(box->outcome->oldPath)},
                                 {"newPath", PathText::toJson(box->outcome->newPath)},
                                 {"name", box->outcome->name},
                                 {"projects", ProjectListHandlers::projectsPayload(*alive)}};
        // Only one warning reaches the page, and the library's come first: with one from the
        // library and two from the follow step, the library's is sent.
        if (!all.empty()) answer["warning"] = all.front();
        reply.value(answer);
      });
}

struct Row {
  const char* name;
  NativeBridge::Handler handler;
};

const Row rows[] = {
    {"renameProject", renameProject},
};

}  // namespace

void install(NativeBridge& bridge) {
  for (const auto& row : rows) bridge.addHandler(row.name, row.handler);
}

}  // namespace ProjectRenameHandlers
