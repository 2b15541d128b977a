// Decoding a file that a transfer is still writing (GrowingFile): the file already has its
// announced size, so the header states the right length, and the bytes past those arrived read
// as zeros. Frames are counted ready only when their bytes are in; a read past them waits a
// bounded time for the transfer, and one the transfer cannot fill any more fails with a reason.
#include "platform/media/AudioDecoder.h"

#include "platform/files/GrowingFile.h"

#include <algorithm>

namespace {

// How long a read waits for bytes that have not arrived before it gives up.
constexpr std::chrono::milliseconds readWait{10000};
// Compressed frames are placed by the share of the stream they are at; this much more must be
// in before they count as ready, for a block that is larger than the average.
constexpr int64_t compressedMargin = 65536;

class GrowingDecoder final : public AudioDecoder {
 public:
  GrowingDecoder(std::unique_ptr<AudioDecoder> inner, std::shared_ptr<GrowingFile> file, int64_t dataOffset,
                 int64_t expected)
      : inner_(std::move(inner)), file_(std::move(file)), dataOffset_(dataOffset), expected_(expected) {
    const auto& format = inner_->fileFormat();
    if (format.linearPcmBitDepth) bytesPerFrame_ = int64_t(format.channelCount) * (*format.linearPcmBitDepth / 8);
  }

  int64_t length() const override { return inner_->length(); }
  const AudioFileFormat& fileFormat() const override { return inner_->fileFormat(); }

  bool seek(int64_t frame, std::string& error) override {
    if (!inner_->seek(frame, error)) return false;
    position_ = frame;
    return true;
  }

  int64_t framesReady(int64_t frame) override {
    auto state = file_->state();
    if (state.ended && !state.failed) return length() - frame;
    return std::clamp<int64_t>(framesIn(state.available) - frame, 0, length() - frame);
  }

  int64_t read(float* const* channels, uint32_t frames, std::string& error) override {
    const int64_t end = std::min(position_ + int64_t(frames), length());
    const int64_t need = std::min(bytesFor(end), expected_);
    auto state = file_->waitFor(need, readWait);
    if (state.available < need && !(state.ended && !state.failed)) {
      error = state.failed ? "the download broke off" : "the download stalled";
      return -1;
    }
    int64_t got = inner_->read(channels, frames, error);
    if (got > 0) position_ += got;
    return got;
  }

 private:
  int64_t bytesFor(int64_t frame) const {
    if (bytesPerFrame_ > 0) return dataOffset_ + frame * bytesPerFrame_;
    const int64_t body = expected_ - dataOffset_;
    return dataOffset_ + int64_t(double(frame) / double(std::max<int64_t>(length(), 1)) * double(body)) +
           compressedMargin;
  }

  int64_t framesIn(int64_t bytes) const {
    if (bytes <= dataOffset_) return 0;
    if (bytesPerFrame_ > 0) return (bytes - dataOffset_) / bytesPerFrame_;
    const int64_t body = std::max<int64_t>(expected_ - dataOffset_, 1);
    const int64_t usable = std::max<int64_t>(bytes - dataOffset_ - compressedMargin, 0);
    return int64_t(double(usable) / double(body) * double(length()));
  }

  std::unique_ptr<AudioDecoder> inner_;
  std::shared_ptr<GrowingFile> file_;
  const int64_t dataOffset_;
  const int64_t expected_;
  int64_t bytesPerFrame_ = 0;
  int64_t position_ = 0;
};

}  // namespace

std::unique_ptr<AudioDecoder> openGrowingDecoder(std::unique_ptr<AudioDecoder> inner, std::shared_ptr<GrowingFile> file,
                                                 int64_t dataOffset, int64_t expected) {
  return std::make_unique<GrowingDecoder>(std::move(inner), std::move(file), dataOffset, expected);
}
