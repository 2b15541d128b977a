#include "analysis/AnalysisFile.h"

#include <algorithm>

#include "platform/media/AudioFileReader.h"
#include "state/AudioFileOpener.h"

struct AnalysisFile::Impl {
  std::unique_ptr<AudioFileReader> reader;
};

AnalysisFile::AnalysisFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AnalysisFile::~AnalysisFile() = default;

std::unique_ptr<AnalysisFile> AnalysisFile::open(const std::string& path) {
  try {
    auto impl = std::make_unique<Impl>();
    impl->reader = AudioFileOpener::open(path);
    if (!impl->reader) return nullptr;
    return std::unique_ptr<AnalysisFile>(new AnalysisFile(std::move(impl)));
  } catch (const std::exception&) {
    return nullptr;
  }
}

double AnalysisFile::sampleRate() const { return impl_->reader->processingFormat().sampleRate; }
int AnalysisFile::channelCount() const { return static_cast<int>(impl_->reader->processingFormat().channelCount); }
int64_t AnalysisFile::length() const { return impl_->reader->length(); }

namespace {

// Reads in slices so a 30 s window never needs one giant buffer of every channel.
template <typename Take>
std::optional<std::vector<float>> readFrames(AudioFileReader& reader, int64_t from, int64_t count, Take take) {
  if (count <= 0 || from < 0) return std::nullopt;
  const AudioFormat& format = reader.processingFormat();
  if (format.channelCount == 0) return std::nullopt;
  constexpr uint32_t kSlice = 65536;
  try {
    reader.setFramePosition(from);
    PcmBuffer buffer(format, static_cast<uint32_t>(std::min<int64_t>(count, kSlice)));
    std::vector<float> out;
    out.reserve(static_cast<size_t>(count));
    while (static_cast<int64_t>(out.size()) < count) {
      const auto wanted = static_cast<uint32_t>(std::min<int64_t>(count - static_cast<int64_t>(out.size()), kSlice));
      const uint32_t got = reader.read(buffer, wanted);
      if (got == 0) break;
      take(buffer, got, out);
    }
    if (out.empty()) return std::nullopt;
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::vector<float>> AnalysisFile::readMono(int64_t from, int64_t count) {
  return readFrames(*impl_->reader, from, count, [](const PcmBuffer& buffer, uint32_t frames, std::vector<float>& out) {
    const uint32_t channels = buffer.channelCount();
    const float scale = 1.0f / static_cast<float>(channels);
    for (uint32_t i = 0; i < frames; ++i) {
      float sum = 0;
      for (uint32_t c = 0; c < channels; ++c) sum += buffer.channel(c)[i];
      out.push_back(channels > 1 ? sum * scale : sum);
    }
  });
}

std::optional<std::vector<float>> AnalysisFile::readFirstChannel(int64_t from, int64_t count) {
  return readFrames(*impl_->reader, from, count, [](const PcmBuffer& buffer, uint32_t frames, std::vector<float>& out) {
    out.insert(out.end(), buffer.channel(0), buffer.channel(0) + frames);
  });
}
