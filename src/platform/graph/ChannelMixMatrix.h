#pragma once
// Channel conversion used by the mixers: a gain matrix from an input format's channels to an
// output channel count, down-mixing the named 3-8 channel layouts to stereo.
#include "platform/media/AudioFormat.h"

#include <cstdint>
#include <vector>

namespace ChannelMixMatrix {

// Row-major gains, outChannels rows of in.channelCount columns: out[o] += g[o][i] * in[i].
// Mono feeds every output channel; stereo to mono averages; the named layouts (3.0, quad, 5.0,
// 5.1, 6.1, 7.1) fold to stereo with centre and surrounds at -3 dB and the LFE dropped; any
// other combination maps channel i to channel i.
std::vector<float> make(const AudioFormat& in, uint32_t outChannels);

// Whether the matrix is the identity (same channel count, channel i to channel i at 1).
bool isIdentity(const std::vector<float>& gains, uint32_t inChannels, uint32_t outChannels);

}  // namespace ChannelMixMatrix
