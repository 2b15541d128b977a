/*
 * Plays an online sound while its preview file is still downloading, then moves playback to the
 * file. start takes a new generation, may begin the stream and asks the source for the file; the
 * file is opened on a work queue, and finish runs back on the main queue. finish loads the player
 * only if its generation is still the current one. After a successful load it answers the page,
 * then starts the import of the original and the prefetches.
 */
#include "bridge/online/OnlinePreview.h"

#include "audition/PreviewPlayer.h"
#include "audition/StreamingAudition.h"
#include "bridge/BridgeNotifications.h"
#include "bridge/NativeBridge.h"
#include "bridge/audition/PreviewHandlers.h"
#include "bridge/online/OnlineSources.h"
#include "platform/queues/GlobalQueue.h"
#include "platform/queues/MainQueue.h"
#include "state/AudioFileOpener.h"

namespace OnlinePreview {

namespace {

using json = nlohmann::json;

// Does nothing when the original is already imported or on its way. A sound without a cached row
// is reported through the bridge's import completion, as a failed import is.
void importOriginalOnce(NativeBridge& bridge, const std::shared_ptr<OnlineSource>& source, const std::string& path) {
  if (source->importedFile(path) || source->activeImports.count(path)) return;
  if (!source->cachedRow(path)) {
    bridge.onlineImportFinished(path, std::nullopt, std::string("Sound is no longer in the search results"));
    return;
  }
  // Marked before the import starts: a callback that came at once would otherwise erase nothing,
  // and the path would then stay marked and block later imports.
  source->activeImports.insert(path);
  std::weak_ptr<NativeBridge> weak = bridge.weak_from_this();
  source->importOriginal(
      path, [weak, source, path](const std::optional<std::string>& file, const std::optional<std::string>& error) {
        // Cleared through the captured source before the bridge is looked at, so the mark goes
        // even when the bridge is gone.
        source->activeImports.erase(path);
        auto self = weak.lock();
        if (self) self->onlineImportFinished(path, file, error);
      });
}

// opened: the downloaded file, opened off the main thread; none when it is missing or unreadable.
void finish(NativeBridge& bridge, const std::shared_ptr<OnlineSource>& source, const std::string& path,
            int64_t generation, bool autoPlay, const std::optional<std::string>& file,
            std::unique_ptr<AudioFileReader> opened, const PageReply& reply) {
  double streamed = bridge.streamingAudition().stop(path);
  // If this preview began as generation 7 and another start made it 8, it answers stale here and
  // leaves the player to the newer one.
  if (PreviewHandlers::transport(bridge).onlinePreviewGeneration != generation) return reply.value({{"stale", true}});
  if (!file || !opened) return reply.value({{"error", "missing"}});
  auto& player = bridge.previewPlayer();
  auto result = player.load(*file, autoPlay, PreviewHandlers::peaksEmitter(bridge, path), std::move(opened));
  if (!result) return reply.value({{"error", "missing"}});
  // The seek needs the loaded file. After 2.4 s of streaming the file goes on from 2.4; after 0.1
  // s it keeps the position load gave it.
  if (streamed > streamHandOverSeconds) player.seek(streamed);
  player.remoteSourcePath = path;
  reply.value({{"duration", result->duration}, {"peaks", result->peaks.toJSONObject()}});
  importOriginalOnce(bridge, source, path);
  bridge.notifications().post(BridgeNotifications::remoteLoaded);
  // A neighbour that is missing or has no text path is skipped by itself, so at the end of a list
  // the ones on the other side are still fetched.
  for (int delta : prefetchDeltas)
    if (auto row = source->neighbour(path, delta))
      if (auto it = row->find("path"); it != row->end() && it->is_string())
        source->prefetchPreview(it->get<std::string>());
}

}  // namespace

void start(NativeBridge& bridge, const std::shared_ptr<OnlineSource>& source, const std::string& path, bool autoPlay,
           const PageReply& reply) {
  const int64_t generation = ++PreviewHandlers::transport(bridge).onlinePreviewGeneration;
  if (autoPlay)
    if (auto url = source->previewStreamURL(path))
      bridge.streamingAudition().start(*url, path, bridge.previewPlayer().baseVolume);
  std::weak_ptr<NativeBridge> weak = bridge.weak_from_this();
  source->previewFile(path, [weak, source, path, generation, autoPlay, reply](const std::optional<std::string>& file) {
    // The download opens off the main thread, as a local file does; the stream plays on meanwhile.
    GlobalQueue::async(GlobalQueue::Priority::userInitiated, [weak, source, path, generation, autoPlay, reply, file] {
      // The shared holder keeps the closures copyable although the reader has a single owner;
      // finish takes the reader out of it.
      auto opened =
          std::make_shared<std::unique_ptr<AudioFileReader>>(file ? AudioFileOpener::openIfReadable(*file) : nullptr);
      MainQueue::async([weak, source, path, generation, autoPlay, reply, file, opened] {
        if (auto self = weak.lock()) finish(*self, source, path, generation, autoPlay, file, std::move(*opened), reply);
      });
    });
  });
}

}  // namespace OnlinePreview
