#include "bridge/mix/SoundstackHandlers.h"

#include "bridge/BackgroundReply.h"
#include "bridge/NativeBridge.h"
#include "bridge/mix/MixHandlers.h"
#include "compose/MixPreviewPlayer.h"
#include "compose/MixStore.h"
#include "compose/SoundstackLibrary.h"
#include "platform/formats/PathText.h"

namespace SoundstackHandlers {

namespace {

// The library keeps no rows for soundstacks: whatever a stale "//stacks//" folder still holds goes.
void emptyStacksFolder(NativeBridge& bridge) { bridge.library().syncVirtualFolder("//stacks//", "", {}); }

// The tree walks, one at a time: a walk begun after a change never answers before one begun ahead
// of it, so the page's last tree is the folder as it is now.
struct TreeWalks {
  SerialQueue queue{"fi.quendral.tambrelix.soundstack-trees"};
};

// A big or deep soundstack folder takes seconds to walk: every answer with the tree walks it in the
// background, after the change the message made.
void answerTree(NativeBridge& bridge, const PageReply& reply, std::optional<std::string> saved = std::nullopt) {
  BackgroundReply::answerInOrder(bridge.areaState<TreeWalks>().queue, reply, [saved = std::move(saved)] {
    auto tree = SoundstackLibrary::tree();
    if (saved) tree["saved"] = PathText::toJson(*saved);
    return tree;
  });
}

void getTree(NativeBridge& bridge, const PageArguments&, const PageReply& reply) { answerTree(bridge, reply); }

void createFolder(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  auto name = arguments.text(0);
  if (!name) return reply.nullWithError("Missing name");
  if (!SoundstackLibrary::createFolder(*name, arguments.path(1))) return reply.nullWithError("Could not create folder");
  answerTree(bridge, reply);
}

void save(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  auto name = arguments.text(0);
  const auto& tracks = MixHandlers::store(bridge).tracks;
  if (!name || tracks.empty()) return reply.nullWithError("Nothing to save");
  auto saved = SoundstackLibrary::save(tracks, arguments.path(1), *name);
  if (!saved) return reply.nullWithError("Could not save soundstack");
  emptyStacksFolder(bridge);
  answerTree(bridge, reply, *saved);
}

void open(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  auto path = arguments.path(0);
  auto tracks = path ? SoundstackLibrary::load(*path) : std::nullopt;
  if (!tracks) return reply.nullWithError("Could not open soundstack");
  bridge.mixPreview().stop();
  MixHandlers::store(bridge).replace(*tracks).ignore(
      "the store told the user, and the opened clips stay in the mix while the app runs");
  MixHandlers::replyWithState(bridge, std::move(*tracks), reply);
}

void remove(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  auto path = arguments.path(0);
  if (!path || !SoundstackLibrary::remove(*path)) return reply.nullWithError("Could not remove");
  emptyStacksFolder(bridge);
  answerTree(bridge, reply);
}

}  // namespace

void install(NativeBridge& bridge) {
  bridge.addHandler("soundstacksGetTree", getTree);
  bridge.addHandler("soundstacksCreateFolder", createFolder);
  bridge.addHandler("soundstackSave", save);
  bridge.addHandler("soundstackOpen", open);
  bridge.addHandler("soundstackRemove", remove);
}

}  // namespace SoundstackHandlers
