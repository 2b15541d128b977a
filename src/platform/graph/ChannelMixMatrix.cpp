/*
 * Builds the gain table that turns one channel count into another, stored row by output: the gain
 * from input i to output o sits at o * inputs + i. make picks the first case that fits, from mono
 * spread through named-layout fold-down to plain channel-by-channel copy, and isIdentity tells
 * whether a table of that shape changes nothing.
 */
#include "platform/graph/ChannelMixMatrix.h"

#include <optional>

namespace ChannelMixMatrix {
namespace {

constexpr float kMinus3dB = 0.70710678f;

enum Role { left, right, centre, lfe, leftSurround, rightSurround, centreSurround };

// Channel roles of the named layouts, in channel order.
std::optional<std::vector<Role>> roles(uint32_t tag) {
  switch (tag) {
    case ChannelLayoutTag::mpeg3_0A:
      return std::vector<Role>{left, right, centre};
    case ChannelLayoutTag::quadraphonic:
      return std::vector<Role>{left, right, leftSurround, rightSurround};
    case ChannelLayoutTag::mpeg5_0A:
      return std::vector<Role>{left, right, centre, leftSurround, rightSurround};
    case ChannelLayoutTag::mpeg5_1A:
      return std::vector<Role>{left, right, centre, lfe, leftSurround, rightSurround};
    case ChannelLayoutTag::mpeg6_1A:
      return std::vector<Role>{left, right, centre, lfe, leftSurround, rightSurround, centreSurround};
    case ChannelLayoutTag::mpeg7_1C:
      return std::vector<Role>{left, right, centre, lfe, leftSurround, rightSurround, leftSurround, rightSurround};
    default:
      return std::nullopt;
  }
}

void setRoleGains(std::vector<float>& g, uint32_t inChannels, uint32_t i, Role role) {
  // With 6 inputs, input 2 reaches output 1 at 1 * 6 + 2 = 8.
  auto at = [&](uint32_t o) -> float& { return g[size_t(o) * inChannels + i]; };
  switch (role) {
    case left:
      at(0) = 1;
      break;
    case right:
      at(1) = 1;
      break;
    case centre:
      at(0) = at(1) = kMinus3dB;
      break;
    // The column keeps its zeros, so this channel is dropped from the stereo result.
    case lfe:
      break;
    case leftSurround:
      at(0) = kMinus3dB;
      break;
    case rightSurround:
      at(1) = kMinus3dB;
      break;
    case centreSurround:
      at(0) = at(1) = 0.5f;
      break;
  }
}

}  // namespace

// Rows are not normalised: 5.1 to stereo gives the left output 1 + 0.707 + 0.707 = 2.414 in total.
std::vector<float> make(const AudioFormat& in, uint32_t outChannels) {
  uint32_t n = in.channelCount;
  std::vector<float> g(size_t(outChannels) * n, 0.0f);
  if (n == 0 || outChannels == 0) return g;
  if (n == 1) {
    for (uint32_t o = 0; o < outChannels; ++o) g[o] = 1;
    return g;
  }
  // Halving keeps two full-scale inputs within full scale when summed.
  if (outChannels == 1 && n == 2) {
    g[0] = g[1] = 0.5f;
    return g;
  }
  if (outChannels == 2 && n > 2 && in.channelLayout) {
    auto r = roles(in.channelLayout->tag);
    // A tag whose role count differs from the channel count falls through to the plain copy, which
    // also keeps the role index in range.
    if (r && r->size() == n) {
      for (uint32_t i = 0; i < n; ++i) setRoleGains(g, n, i, (*r)[i]);
      return g;
    }
  }
  // Four channels to two drops inputs 2 and 3; two to four leaves outputs 2 and 3 silent.
  for (uint32_t i = 0; i < n && i < outChannels; ++i) g[size_t(i) * n + i] = 1;
  return g;
}

// Exact float comparison works because make writes literal ones and zeros.
bool isIdentity(const std::vector<float>& gains, uint32_t inChannels, uint32_t outChannels) {
  if (inChannels != outChannels || gains.size() != size_t(inChannels) * outChannels) return false;
  for (uint32_t o = 0; o < outChannels; ++o)
    for (uint32_t i = 0; i < inChannels; ++i)
      if (gains[size_t(o) * inChannels + i] != (o == i ? 1.0f : 0.0f)) return false;
  return true;
}

}  // namespace ChannelMixMatrix
