/*
 * Turns clip requests into player nodes on the shared audio graph. attach builds one node per
 * clip, joins it to the effect chain and queues silence followed by the file segment, but does not
 * start it; start then gives a group of nodes the same host time. A clip's delay is thus counted
 * in queued frames, not by a timer. Handles are keys into the node map, and a handle the map does
 * not hold is passed over.
 */
#include "compose/MixPreviewVoices.h"

#include "audio/AudioEngine.h"
#include "platform/graph/PlayerNode.h"
#include "state/AudioFileOpener.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
constexpr uint32_t silenceChunk = 65536;
// Staying below that limit leaves room for the file segment, which is queued after the silence.
constexpr int mostSilenceChunks = 1000;  // the player's queue holds 1,024 items
}  // namespace

MixPreviewVoices::~MixPreviewVoices() {
  for (auto& [handle, node] : nodes_) node->stop();
}

void MixPreviewVoices::makeReady() {
  engine_.startEngineIfNeeded();
  engine_.ensureEngineRunning();
}

std::optional<MixPreviewPlayer::FileInfo> MixPreviewVoices::open(const std::string& path) {
  opened_ = AudioFileOpener::openIfReadable(path);
  openedPath_ = path;
  if (!opened_) return std::nullopt;
  return MixPreviewPlayer::FileInfo{opened_->processingFormat().sampleRate, opened_->length()};
}

int MixPreviewVoices::attach(const std::string& path, int64_t firstFrame, int64_t frames, double volume, double pan,
                             double delaySeconds) {
  // The player opens a clip's file just before it attaches it: that reader serves again.
  std::unique_ptr<AudioFileReader> reader =
      opened_ && openedPath_ == path ? std::move(opened_) : AudioFileOpener::openIfReadable(path);
  // Drops a reader opened for another path, so it is not held on to after this attach.
  opened_.reset();
  if (!reader) return 0;
  const AudioFormat format = reader->processingFormat();
  AudioGraph& graph = engine_.sharedEngine();
  auto node = std::make_shared<PlayerNode>();
  graph.attach(node);
  // Set before the connection, so the first block is already balanced.
  graph.setInputPan(node, float(pan));
  engine_.connectToChain(node, format);
  node->setVolume(float(volume));
  // The delay in whole frames at the file's own rate: 1.5 s at 48,000 Hz is 72,000 frames, queued
  // as one chunk of 65,536 and one of 6,464.
  auto silence = int64_t(std::llround(std::max(delaySeconds, 0.0) * format.sampleRate));
  // The player only reads its buffers, so one zeroed block serves every whole chunk.
  auto zeros = [&](uint32_t n) {
    auto block = std::make_shared<PcmBuffer>(format, n);  // zero-filled
    block->setFrameLength(n);
    return block;
  };
  const std::shared_ptr<const PcmBuffer> chunk = silence >= silenceChunk ? zeros(silenceChunk) : nullptr;
  for (int queued = 0; silence > 0 && queued < mostSilenceChunks; ++queued) {
    const auto n = uint32_t(std::min<int64_t>(silence, silenceChunk));
    node->scheduleBuffer(n == silenceChunk ? chunk : zeros(n));
    silence -= n;
  }
  // The count is capped before it is narrowed to 32 bits, as a larger one would wrap round to a
  // short segment.
  node->scheduleSegment(*reader, firstFrame, uint32_t(std::min<int64_t>(frames, std::numeric_limits<uint32_t>::max())));
  const int handle = next_++;
  nodes_[handle] = node;
  return handle;
}

void MixPreviewVoices::start(const std::vector<int>& voices, double startHostSeconds) {
  for (int voice : voices) {
    if (auto it = nodes_.find(voice); it != nodes_.end()) it->second->playAt(startHostSeconds);
  }
}

void MixPreviewVoices::setLevels(int voice, double volume, double pan) {
  auto it = nodes_.find(voice);
  if (it == nodes_.end()) return;
  it->second->setVolume(float(volume));
  engine_.sharedEngine().setInputPan(it->second, float(pan));
}

void MixPreviewVoices::detach(int voice) {
  auto it = nodes_.find(voice);
  if (it == nodes_.end()) return;
  it->second->stop();
  engine_.sharedEngine().detach(it->second);
  nodes_.erase(it);
}
