#include "platform/graph/PlayerNode.h"

#include "platform/graph/RenderThread.h"
#include "platform/graph/SegmentStream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

struct PlayerNode::Item {
  std::shared_ptr<const PcmBuffer> buffer;
  std::shared_ptr<SegmentStream> segment;
  uint32_t frames = 0;
  uint32_t played = 0;
  int64_t endPlayerFrame = 0;
  uint64_t generation = 0;
  Completion completion;
};

namespace {

// Runs on the notification thread: the item is done with, so it goes there too.
void completeItem(void* payload) {
  auto* item = static_cast<PlayerNode::Item*>(payload);
  if (item->segment) item->segment->finish();
  if (item->completion) item->completion();
  delete item;
}

}  // namespace

PlayerNode::PlayerNode()
    : queue_(kQueueCapacity, nullptr), awaiting_(kQueueCapacity * 2, nullptr), retry_(kQueueCapacity * 3, nullptr) {}

PlayerNode::~PlayerNode() {
  {
    std::lock_guard lock(prefetchMutex_);
    prefetchStop_ = true;
  }
  prefetchWake_.notify_all();
  if (prefetch_.joinable()) prefetch_.join();
  // No plan refers to the node any more, so nothing renders it: drop what is left.
  Item* item = nullptr;
  while (incoming_.pop(item)) delete item;
  for (size_t i = 0; i < queueCount_; ++i) delete queue_[(queueHead_ + i) % queue_.size()];
  for (size_t i = 0; i < awaitingCount_; ++i) delete awaiting_[i];
  for (size_t i = 0; i < retryCount_; ++i) delete retry_[i];
}

bool PlayerNode::enqueue(Item* item) {
  item->generation = stopGeneration_.load();
  if (!incoming_.push(item)) {
    delete item;
    return false;
  }
  return true;
}

bool PlayerNode::scheduleBuffer(std::shared_ptr<const PcmBuffer> buffer, Completion completion) {
  if (!buffer) return false;
  auto* item = new Item;
  item->frames = buffer->frameLength();
  item->buffer = std::move(buffer);
  item->completion = std::move(completion);
  return enqueue(item);
}

bool PlayerNode::scheduleSegment(const AudioFileReader& file, int64_t startingFrame, uint32_t frameCount,
                                 Completion completion) {
  int64_t start = std::clamp<int64_t>(startingFrame, 0, file.length());
  uint32_t frames = uint32_t(std::min<int64_t>(frameCount, file.length() - start));
  auto stream = std::make_shared<SegmentStream>(file.path(), start, frames, file.processingFormat().channelCount,
                                                file.forListening());
  {
    // The start is read at once so that playing right away does not begin with a gap; a start
    // still being decoded is left to the prefetch thread, so the caller never waits for it.
    std::lock_guard lock(fillMutex_);
    stream->fill(readers_, false);
  }
  if (!stream->fullyRead()) {
    ensurePrefetchThread();
    {
      std::lock_guard lock(prefetchMutex_);
      streams_.push_back(stream);
    }
    prefetchWake_.notify_one();
  }
  auto* item = new Item;
  item->frames = frames;
  item->segment = std::move(stream);
  item->completion = std::move(completion);
  return enqueue(item);
}

void PlayerNode::ensurePrefetchThread() {
  std::lock_guard lock(prefetchMutex_);
  if (!prefetch_.joinable()) prefetch_ = std::thread([this] { prefetchLoop(); });
}

void PlayerNode::prefetchLoop() {
  std::vector<std::shared_ptr<SegmentStream>> work;
  for (;;) {
    {
      std::unique_lock lock(prefetchMutex_);
      prefetchWake_.wait_for(lock, std::chrono::milliseconds(5));
      if (prefetchStop_) return;
      std::erase_if(streams_, [](const auto& s) { return s->finished() || s->fullyRead(); });
      work = streams_;
    }
    for (auto& stream : work) {
      std::lock_guard lock(fillMutex_);
      stream->fill(readers_, false);
    }
    work.clear();
  }
}

void PlayerNode::play() { playAt(-std::numeric_limits<double>::infinity()); }

void PlayerNode::playAt(double hostSeconds) {
  startHost_.store(hostSeconds);
  playing_.store(true);
}

void PlayerNode::pause() { playing_.store(false); }

void PlayerNode::stop() {
  playing_.store(false);
  stopGeneration_.fetch_add(1);
}

std::optional<AudioTime> PlayerNode::lastRenderTime() const {
  if (!rendered_.load()) return std::nullopt;
  AudioTime time;
  for (;;) {
    uint32_t before = timeSeq_.load(std::memory_order_acquire);
    if (before & 1) continue;
    time.sampleTime = publishedNode_.load(std::memory_order_acquire);
    time.sampleRate = publishedRate_.load(std::memory_order_acquire);
    time.hostSeconds = publishedHost_.load(std::memory_order_acquire);
    if (timeSeq_.load(std::memory_order_relaxed) == before) break;
  }
  time.sampleTimeValid = time.hostTimeValid = true;
  return time;
}

std::optional<AudioTime> PlayerNode::playerTime(const AudioTime& nodeTime) const {
  if (!playing_.load() || !nodeTime.sampleTimeValid || !rendered_.load()) return std::nullopt;
  int64_t node = 0, player = 0;
  double rate = 0;
  for (;;) {
    uint32_t before = timeSeq_.load(std::memory_order_acquire);
    if (before & 1) continue;
    node = publishedNode_.load(std::memory_order_acquire);
    player = publishedPlayer_.load(std::memory_order_acquire);
    rate = publishedRate_.load(std::memory_order_acquire);
    if (timeSeq_.load(std::memory_order_relaxed) == before) break;
  }
  AudioTime time;
  time.sampleTime = player + (nodeTime.sampleTime - node);
  time.sampleRate = rate;
  time.sampleTimeValid = true;
  return time;
}

void PlayerNode::complete(const ProcessArgs& args, Item* item) {
  if (args.context->events->post(completeItem, item)) return;
  retry_[retryCount_++] = item;
}

void PlayerNode::retryCompletions(const ProcessArgs& args) {
  size_t kept = 0;
  for (size_t i = 0; i < retryCount_; ++i)
    if (!args.context->events->post(completeItem, retry_[i])) retry_[kept++] = retry_[i];
  retryCount_ = kept;
}

void PlayerNode::flushAll(const ProcessArgs& args) {
  for (size_t i = 0; i < awaitingCount_; ++i) complete(args, awaiting_[i]);
  awaitingCount_ = 0;
  for (size_t i = 0; i < queueCount_; ++i) complete(args, queue_[(queueHead_ + i) % queue_.size()]);
  queueHead_ = 0;
  queueCount_ = 0;
}

void PlayerNode::completeDue(const ProcessArgs& args) {
  int64_t latency = std::llround(args.downstreamLatencySeconds * args.sampleRate);
  size_t done = 0;
  while (done < awaitingCount_ && playerFrames_ >= awaiting_[done]->endPlayerFrame + latency) {
    if (!args.context->events->post(completeItem, awaiting_[done])) break;
    ++done;
  }
  if (done == 0) return;
  std::copy(awaiting_.begin() + long(done), awaiting_.begin() + long(awaitingCount_), awaiting_.begin());
  awaitingCount_ -= done;
}

void PlayerNode::process(const ProcessArgs& args) {
  const uint32_t frames = args.frames;
  retryCompletions(args);
  uint64_t generation = stopGeneration_.load(std::memory_order_acquire);
  if (generation != seenStopGeneration_) {
    seenStopGeneration_ = generation;
    flushAll(args);
    playerFrames_ = 0;
  }
  Item* incoming = nullptr;
  while (queueCount_ < queue_.size() && awaitingCount_ < awaiting_.size() &&
         queueCount_ + awaitingCount_ + retryCount_ < retry_.size() && incoming_.pop(incoming)) {
    if (incoming->generation != generation) {
      // Queued before the latest stop.
      complete(args, incoming);
      continue;
    }
    queue_[(queueHead_ + queueCount_) % queue_.size()] = incoming;
    ++queueCount_;
  }

  // Release stores paired with the readers' acquire loads: a reader that sees any value of this
  // update also sees the odd sequence number before it, and retries.
  timeSeq_.fetch_add(1, std::memory_order_acq_rel);
  publishedNode_.store(args.sampleTime, std::memory_order_release);
  publishedPlayer_.store(playerFrames_, std::memory_order_release);
  publishedRate_.store(args.sampleRate, std::memory_order_release);
  publishedHost_.store(args.context->hostSeconds, std::memory_order_release);
  timeSeq_.fetch_add(1, std::memory_order_release);
  rendered_.store(true, std::memory_order_relaxed);

  for (uint32_t c = 0; c < args.outputChannels; ++c) std::memset(args.output[c], 0, frames * sizeof(float));
  if (playing_.load(std::memory_order_acquire) && args.context->hostSeconds >= startHost_.load()) {
    uint32_t written = 0;
    while (written < frames && queueCount_ > 0) {
      Item* item = queue_[queueHead_];
      uint32_t want = std::min(frames - written, item->frames - item->played);
      uint32_t got = 0;
      if (item->buffer) {
        const PcmBuffer& b = *item->buffer;
        for (uint32_t c = 0; c < args.outputChannels && c < b.channelCount(); ++c)
          std::memcpy(args.output[c] + written, b.channel(c) + item->played, want * sizeof(float));
        got = want;
      } else {
        SegmentStream& s = *item->segment;
        if (args.context->offline && s.ring().readable() < want && !s.fullyRead()) {
          RenderThread::Exempt exempt;  // offline renders are not real-time
          std::lock_guard lock(fillMutex_);
          s.fill(readers_);
        }
        float* targets[16];
        uint32_t n = std::min<uint32_t>(args.outputChannels, 16);
        for (uint32_t c = 0; c < n; ++c) targets[c] = args.output[c] + written;
        got = s.ring().read(targets, n, want);
        if (got < want && s.fullyRead() && s.ring().readable() == 0) {
          item->frames = item->played + got;  // the file ended early
        } else if (got < want) {
          written += got;
          item->played += got;
          break;  // not read yet: silence for the rest of this block
        }
      }
      written += got;
      item->played += got;
      if (item->played >= item->frames) {
        if (awaitingCount_ == awaiting_.size()) break;
        item->endPlayerFrame = playerFrames_ + written;
        awaiting_[awaitingCount_++] = item;
        queueHead_ = (queueHead_ + 1) % queue_.size();
        --queueCount_;
      }
    }
    float volume = volume_.load(std::memory_order_relaxed);
    if (volume != 1.0f)
      for (uint32_t c = 0; c < args.outputChannels; ++c)
        for (uint32_t f = 0; f < written; ++f) args.output[c][f] *= volume;
    playerFrames_ += frames;
  }
  completeDue(args);
}
