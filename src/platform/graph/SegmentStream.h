#pragma once
// A file segment queued on a player: the prefetch side reads it into a ring that the render
// thread drains. fill() runs off the render thread under the player's fill lock.
#include "platform/graph/SampleRing.h"
#include "platform/media/AudioFileReader.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>

class SegmentStream {
 public:
  // `listening`: the stream is read for listening (AudioFileReader::setForListening).
  SegmentStream(std::string path, int64_t startingFrame, uint32_t frameCount, uint32_t channels,
                bool listening = false);

  // Reads ahead as far as the ring allows; readers are reused across segments of one file.
  // A file that cannot be opened or read ends the stream early (its rest plays as silence).
  // Without `wait` it reads only frames already decoded and leaves the rest for a later call.
  void fill(std::map<std::string, std::unique_ptr<AudioFileReader>>& readers, bool wait = true);
  bool fullyRead() const { return fullyRead_.load(std::memory_order_acquire); }
  // Frames the render side still expects.
  uint32_t frameCount() const { return frames_; }
  SampleRing& ring() { return ring_; }
  // Render side: the segment was played or discarded; the prefetch side forgets it.
  void finish() { finished_.store(true, std::memory_order_release); }
  bool finished() const { return finished_.load(std::memory_order_acquire); }

 private:
  std::string path_;
  bool listening_;
  int64_t start_;
  uint32_t frames_;
  uint32_t readSoFar_ = 0;
  SampleRing ring_;
  std::unique_ptr<PcmBuffer> scratch_;
  std::atomic<bool> fullyRead_{false};
  std::atomic<bool> finished_{false};
};
