#include "bridge/mix/SoundstackHandlers.h"

#include "bridge/BackgroundReply.h"
#include "bridge/NativeBridge.h"
#include "bridge/mix/MixHandlers.h"
#include "compose/MixPreviewPlayer.h"
#include "compose/MixStore.h"
#include "compose/SoundstackLibrary.h"
#include "platform/formats/PathText.h"
#include "platform/queues/Log.h"
#include "platform/queues/MainQueue.h"

namespace SoundstackHandlers {

namespace {

// The library keeps no rows for soundstacks: whatever a stale "//stacks//" folder still holds goes.
// Off the main thread: it waits behind the library's earlier writes.
void emptyStacksFolder(LibraryDatabase& library) {
  if (!library.syncVirtualFolder("//stacks//", "", {}))
    Log::write("TAMBRELIX: the stale soundstack folder could not be emptied from the library");
}

// The soundstack files' work, one piece at a time: a tree walk begun after a change never answers
// before one begun ahead of it, so the page's last tree is the folder as it is now; saves, opens
// and removals read and write there too, never on the main thread.
struct TreeWalks {
  SerialQueue queue{"fi.quendral.tambrelix.soundstack-trees"};
};

SerialQueue& treeQueue(NativeBridge& bridge) { return bridge.areaState<TreeWalks>().queue; }

// A big or deep soundstack folder takes seconds to walk: every answer with the tree walks it in the
// background, after the change the message made.
nlohmann::json treeWith(const std::optional<std::string>& saved) {
  auto tree = SoundstackLibrary::tree();
  if (saved) tree["saved"] = PathText::toJson(*saved);
  return tree;
}

void answerTree(NativeBridge& bridge, const PageReply& reply) {
  BackgroundReply::answerInOrder(treeQueue(bridge), reply, [] { return treeWith(std::nullopt); });
}

// A change of the folder on the tree's queue: an error answers at once, otherwise the tree does.
void changeThenAnswerTree(NativeBridge& bridge, const PageReply& reply,
                          std::function<std::optional<std::string>(std::string& error)> change) {
  treeQueue(bridge).async([reply, change = std::move(change), library = &bridge.library()] {
    std::string error;
    auto saved = change(error);
    if (!error.empty()) {
      MainQueue::async([reply, error] { reply.nullWithError(error); });
      return;
    }
    emptyStacksFolder(*library);
    auto tree = treeWith(saved);
    MainQueue::async([reply, tree = std::move(tree)]() mutable { reply.value(std::move(tree)); });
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
  const MixClips tracks = MixHandlers::store(bridge).tracks();
  if (!name || tracks.empty()) return reply.nullWithError("Nothing to save");
  changeThenAnswerTree(bridge, reply, [tracks, folder = arguments.path(1), name = *name](std::string& error) {
    auto saved = SoundstackLibrary::save(tracks.toVector(), folder, name);
    if (!saved) error = "Could not save soundstack";
    return saved;
  });
}

void open(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  auto path = arguments.path(0);
  if (!path) return reply.nullWithError("Could not open soundstack");
  std::weak_ptr<NativeBridge> weak = bridge.weak_from_this();
  treeQueue(bridge).async([weak, path = *path, reply] {
    auto loaded = SoundstackLibrary::load(path);
    // The shared list is built here: it goes through every clip.
    std::optional<MixClips> tracks;
    if (loaded) tracks.emplace(*loaded);
    MainQueue::async([weak, tracks = std::move(tracks), reply] {
      auto self = weak.lock();
      if (!self) return;
      if (!tracks) return reply.nullWithError("Could not open soundstack");
      ++MixHandlers::state(*self).previewTurn;
      self->mixPreview().stop();
      MixHandlers::store(*self).replace(*tracks).ignore(
          "the store told the user, and the opened clips stay in the mix while the app runs");
      MixHandlers::replyWithState(*self, *tracks, reply);
    });
  });
}

void remove(NativeBridge& bridge, const PageArguments& arguments, const PageReply& reply) {
  auto path = arguments.path(0);
  if (!path) return reply.nullWithError("Could not remove");
  changeThenAnswerTree(bridge, reply, [path = *path](std::string& error) -> std::optional<std::string> {
    if (!SoundstackLibrary::remove(path)) error = "Could not remove";
    return std::nullopt;
  });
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
