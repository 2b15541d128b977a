#pragma once
// "--fx-level-probe": a sound reaches the output through the live effect chain at the level the
// offline export writes it through the same effect, across source rates, device rates, channel
// counts and materials (sections A to E, verdict line). "--real-engine <files>": levels of
// files played by the audition player on the shared engine. "--seam-noise": level and peak of
// the seam crossfade over many random signals.
#include <optional>
#include <string>
#include <vector>

#include "fx/FXOfflineRenderer.h"

namespace FXLevelProbe {

enum class Material { sine, noise };
using Channels = std::vector<std::vector<float>>;

int run();
int runRealEngine(const std::vector<std::string>& paths);
int runSeamNoise();

// "src-<tag>-<material>-<rate>-<channels>.wav" in the folder: 4 s of 32-bit float; an existing
// file of that name is returned as it is.
std::string writeSource(const std::string& folder, double rate, int channels, Material material,
                        const std::string& tag);
Channels readChannels(const std::string& path);
// Mean power of the channels over [n/4, 7n/8) in dB (silence: -200).
double level(const Channels& channels);
double liveLevel(const std::string& source, double deviceRate, const std::optional<FXOfflineRenderer::Slot>& slot,
                 const std::string& folder);
// The plug-in with parameter 0 (its mix) at 100 %.
FXOfflineRenderer::Slot slot(const std::string& identifier);
double exportLevel(const std::string& source, const FXOfflineRenderer::Slot& slot);

}  // namespace FXLevelProbe
