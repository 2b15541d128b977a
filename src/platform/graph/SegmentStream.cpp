#include "platform/graph/SegmentStream.h"

#include <algorithm>

namespace {
constexpr uint32_t kReadFrames = 4096;
constexpr uint32_t kSegmentRingFrames = 32768;
}  // namespace

SegmentStream::SegmentStream(std::string path, int64_t startingFrame, uint32_t frameCount, uint32_t channels,
                             bool listening)
    : path_(std::move(path)),
      listening_(listening),
      start_(startingFrame),
      frames_(frameCount),
      ring_(std::max<uint32_t>(channels, 1), std::clamp<uint32_t>(frameCount, 1, kSegmentRingFrames)) {
  if (frameCount == 0) fullyRead_ = true;
}

void SegmentStream::fill(std::map<std::string, std::unique_ptr<AudioFileReader>>& readers, bool wait) {
  if (fullyRead() || finished()) return;
  // Listening and exact readers of a file are kept apart (a path holds no NUL).
  auto& reader = readers[listening_ ? path_ + '\0' : path_];
  try {
    if (!reader) {
      // The path is that of a reader the caller opened through the opener (its alias when one
      // was needed); this tier cannot reach the opener, and the feeder keeps a reader of its own.
      reader = AudioFileReader::open(path_);
      reader->setForListening(listening_);
    }
    if (!scratch_ || scratch_->channelCount() != reader->processingFormat().channelCount)
      scratch_ = std::make_unique<PcmBuffer>(reader->processingFormat(), kReadFrames);
    while (readSoFar_ < frames_) {
      uint32_t want = std::min({kReadFrames, frames_ - readSoFar_, ring_.writable()});
      if (want == 0) return;
      int64_t at = start_ + readSoFar_;
      if (reader->framePosition() != at) reader->setFramePosition(at);
      if (!wait) want = uint32_t(std::min<int64_t>(want, reader->framesReady()));
      if (want == 0) return;
      uint32_t got = reader->read(*scratch_, want);
      if (got == 0) break;
      ring_.write(scratch_->floatChannelData(), scratch_->channelCount(), got);
      readSoFar_ += got;
    }
  } catch (const std::exception&) {
    readers.erase(listening_ ? path_ + '\0' : path_);
  }
  // End of file or a failed read: the rest of the segment is silence.
  fullyRead_.store(true, std::memory_order_release);
}
