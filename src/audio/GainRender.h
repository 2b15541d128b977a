#pragma once
// Writes a 32-bit float WAV copy of an open source with a per-frame gain multiplied in (only
// gains below 1 are applied), in blocks of 4096 frames. Shared by the fade and curve renders.
// Runs on the caller's thread.
#include "platform/media/AudioFileReader.h"

#include <functional>
#include <string>

namespace GainRender {
// Throws AudioFileError on a read or write failure and when the source delivers fewer frames
// than its length: a short copy is an error, never a result.
void render(AudioFileReader& source, const std::string& outputPath, const std::function<float(int64_t frame)>& gain);
// The same for frameCount frames from firstFrame only (the range must lie in the source); gain
// is still asked by the source's frame number.
void renderRange(AudioFileReader& source, const std::string& outputPath, int64_t firstFrame, int64_t frameCount,
                 const std::function<float(int64_t frame)>& gain);
}  // namespace GainRender
