#pragma once
// Whole audio files decoded into memory, for the probes that compare renders and copies sample
// by sample. Stateless; the caller's thread.
#include <cstdint>
#include <string>
#include <vector>

namespace ProjectCopyProbe {

struct Audio {
  std::vector<std::vector<float>> channels;  // all of one length
  double sampleRate = 0;

  int64_t frames() const { return channels.empty() ? 0 : int64_t(channels.front().size()); }
};

// Reads the whole file with the platform reader. Throws the reader's AudioFileError, or
// FXOfflineRenderer::RenderError "empty or unreadable: <name>" for a file of no frames or one too
// long to hold in memory.
Audio read(const std::string& path);

// Frames at the start in which every channel is exactly zero (negative zero included).
int64_t leadingZeros(const Audio& audio);

}  // namespace ProjectCopyProbe
