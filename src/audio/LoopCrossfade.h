#pragma once
// The crossfade heard where a loop wraps from its end to its start, and measurements of a loop
// region in a file. Stateless; any thread. Functions taking a path open their own reader and
// give their neutral value (false, none, 0) when the file cannot be opened.
#include "platform/media/AudioFileReader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace LoopCrossfade {

enum class BlendMode { adaptive, equalPower };

// Reads exactly `frames` frames from `start` into the buffer (frame length set); false when the
// range leaves the file, the buffer is too small, or a read fails or comes back short.
bool readExact(AudioFileReader& file, int64_t start, PcmBuffer& into, uint32_t frames);
// Normalised correlation of the common length, in -1 ... 1; 0 for 1 sample or silence.
float correlation(const std::vector<float>& a, const std::vector<float>& b);
// Crossfade of the common length (empty below 2): correlated material gets the equal-gain
// shape, uncorrelated the equal-power shape (adaptive); equalPower always the latter.
std::vector<float> blend(const std::vector<float>& outgoing, const std::vector<float>& incoming, BlendMode mode);
// Outgoing falls over the whole seam, incoming rises over `rise` frames (clamped to 2 ... n).
std::vector<float> blendMirrorSeam(const std::vector<float>& outgoing, const std::vector<float>& incoming, int rise);
// Evens out level dips of a blended seam towards a line between the two sides' levels.
std::vector<float> envelopeCorrected(const std::vector<float>& seam, const std::vector<float>& outgoing,
                                     const std::vector<float>& incoming, double sampleRate);
// Mono mix (channel mean) of `count` frames from `start`; none when out of range or unreadable.
std::optional<std::vector<float>> readMono(AudioFileReader& file, int64_t start, int64_t count);
// True when the audio after endFrame is below half the level of the audio before it.
bool tailDecaysAfter(const std::string& path, int64_t endFrame, int64_t windowFrames);
// The frame within 0.02 s of endFrame whose value and slope best match those at startFrame.
std::optional<int64_t> refineMirrorJoint(const std::string& path, int64_t startFrame, int64_t endFrame);
// True when the region starts on an attack (20 ms after at least twice as loud as the 30 ms
// ending 2 ms before, or after silence).
bool regionStartsOnHit(const std::string& path, int64_t startFrame);
// 20 log10(RMS(head) / RMS(tail)) over min(region / 4, 0.05 s) windows; 0 when not measurable.
double loopLevelStepDb(const std::string& path, int64_t startFrame, int64_t endFrame);

}  // namespace LoopCrossfade
