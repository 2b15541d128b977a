#pragma once
// Renders a range of an audio file forward and then backward into one WAV file
// ("<stem>_pingpong_<start>-<end>_<tag>.wav"), the turn-arounds either placed on flat points of
// the waveform or blended over a seam. Stateless; any thread.
#include "platform/media/AudioFileReader.h"
#include "platform/media/RenderFailure.h"

#include <stdexcept>
#include <string>

namespace ReversePingPongExporter {

// seamSeconds ≤ 0 (or a range of 16 frames or fewer): the plain variant. Throws RenderFailure
// ("Ping-pong render came out short" when the source cannot be read back whole, so a finished
// plain loop always has 2n frames) or AudioFileError.
std::string renderPingPong(const std::string& path, double startSeconds, double endSeconds, double seamSeconds);

// The frame within windowSeconds of `near` where the mono mix is flattest, pulled gently toward
// `near`; `near` itself when the window is under 9 frames or unreadable.
int64_t refineTurnaround(AudioFileReader& file, int64_t near, double windowSeconds);

}  // namespace ReversePingPongExporter
