#pragma once
// Whole audio files decoded into memory, for the probes that compare renders and copies sample
// by sample. Stateless; the caller's thread.
#include "export/SelectionRenderPipeline.h"
#include "fx/FXOfflineRenderer.h"
#include "projects/ProjectCopy.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ProjectCopyProbe {

struct Audio {
  std::vector<std::vector<float>> channels;  // all of one length
  double sampleRate = 0;

  int64_t frames() const { return channels.empty() ? 0 : int64_t(channels.front().size()); }
};

// Reads the whole file with the platform reader. Throws the reader's AudioFileError, or
// RenderFailure "empty or unreadable: <name>" for a file of no frames or one too
// long to hold in memory.
Audio read(const std::string& path);

// Frames at the start in which every channel is exactly zero (negative zero included).
int64_t leadingZeros(const Audio& audio);

// Called with "pitch", "fade(0)" and "fx" and the file each of those stages left.
using StageReport = std::function<void(const std::string& stage, const std::string& file)>;

// The sound rendered the way exports once baked it: pitch, flat EQ, zero-length fades, the effect
// slots in insert mode without tail, normalization when the context asks for it. Throws the fade
// stage's error; the other stages pass their input on when they fail. Renders stay on disk.
std::string legacyBake(const std::string& source, double pitchCents, const std::vector<FXOfflineRenderer::Slot>& slots,
                       double fullDuration, const StageReport& stage, const SelectionRenderPipeline::Context& context);

// Copies source into folder as a project copy does, with the compositions kept in a map by path
// instead of the store: the copy's composition lands there, an empty one is taken out. A failed
// copy throws std::runtime_error with its reason, as the probes' other fixture steps do.
ProjectCopy::Outcome copyWithCompositions(const std::string& source, const std::string& folder,
                                          std::map<std::string, TrackComposition>& compositions);

}  // namespace ProjectCopyProbe
