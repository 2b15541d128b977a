#pragma once
// Player node: plays scheduled PCM buffers and file segments in order. Completions are called
// on an engine thread once the data has been played back (rendered and through the nodes after
// the player). Files are read ahead on the player's prefetch thread, never on the render thread
// (offline renders read synchronously). Control calls from any thread but the render thread.
#include "platform/graph/AudioNode.h"
#include "platform/graph/SpscRing.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/PcmBuffer.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class SegmentStream;

class PlayerNode : public AudioNode {
 public:
  using Completion = std::function<void()>;

  PlayerNode();
  ~PlayerNode() override;

  // Queues a buffer (its frameLength frames). False when the queue is full.
  bool scheduleBuffer(std::shared_ptr<const PcmBuffer> buffer, Completion completion = nullptr);
  // Queues frameCount frames of a file from startingFrame. The player reads the file by its
  // path with readers of its own: the start at once, the rest on the prefetch thread. A segment
  // past the end of the file, or one that fails to read, ends early. The player's readers are
  // for listening when `file` is. False when the queue is full.
  bool scheduleSegment(const AudioFileReader& file, int64_t startingFrame, uint32_t frameCount,
                       Completion completion = nullptr);

  void play();
  // Plays from the first render cycle that begins at or after hostSeconds (the monotonic
  // clock). Players given one time start in one cycle, so they stay in step to the sample.
  void playAt(double hostSeconds);
  void pause();
  // Discards everything queued (their completions still arrive) and resets the player time.
  void stop();
  bool isPlaying() const { return playing_.load(); }

  void setVolume(float volume) { volume_.store(volume); }
  float volume() const { return volume_.load(); }

  // The node time at the start of the last rendered block; none before the first render.
  std::optional<AudioTime> lastRenderTime() const;
  // The player's own time (frames played since play() after the last stop) at a node time;
  // none while not playing.
  std::optional<AudioTime> playerTime(const AudioTime& nodeTime) const;

  void process(const ProcessArgs& args) override;

  struct Item;

 private:
  void ensurePrefetchThread();
  void prefetchLoop();
  bool enqueue(Item* item);
  void flushAll(const ProcessArgs& args);
  void completeDue(const ProcessArgs& args);
  // Posts an item's completion; one the queue refuses waits in the retry list.
  void complete(const ProcessArgs& args, Item* item);
  void retryCompletions(const ProcessArgs& args);

  static constexpr uint32_t kQueueCapacity = 1024;

  SpscRing<Item*> incoming_{kQueueCapacity};
  std::atomic<bool> playing_{false};
  std::atomic<double> startHost_{-std::numeric_limits<double>::infinity()};
  std::atomic<float> volume_{1.0f};
  std::atomic<uint64_t> stopGeneration_{0};

  // Render thread only.
  std::vector<Item*> queue_;  // fixed capacity, used as a ring
  size_t queueHead_ = 0;
  size_t queueCount_ = 0;
  std::vector<Item*> awaiting_;  // fully rendered, waiting to be played back
  size_t awaitingCount_ = 0;
  // Done with, but the event queue was full: posted again next block. Room for every item the
  // render side can hold, so none is ever dropped.
  std::vector<Item*> retry_;
  size_t retryCount_ = 0;
  uint64_t seenStopGeneration_ = 0;
  int64_t playerFrames_ = 0;

  // Published render times (seqlock).
  std::atomic<uint32_t> timeSeq_{0};
  std::atomic<int64_t> publishedNode_{0};
  std::atomic<int64_t> publishedPlayer_{0};
  std::atomic<double> publishedRate_{0};
  std::atomic<double> publishedHost_{0};
  std::atomic<bool> rendered_{false};

  // Prefetch.
  std::mutex fillMutex_;  // the readers; never taken by a real-time render
  std::map<std::string, std::unique_ptr<AudioFileReader>> readers_;
  std::mutex prefetchMutex_;
  std::condition_variable prefetchWake_;
  std::vector<std::shared_ptr<SegmentStream>> streams_;
  bool prefetchStop_ = false;
  std::thread prefetch_;
};
