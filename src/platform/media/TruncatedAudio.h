#pragma once
// Whether a file holds less audio than its own header declares: a transfer its server cut
// short still reads as audio, only shorter. Any thread.
#include <cstdint>
#include <string>

namespace TruncatedAudio {

// A WAV, RF64 or AIFF whose chunks (its sound data among them) run past the end of the file,
// or a FLAC that decodes to fewer frames than its stream info gives. A length the header leaves
// open (0 or all ones, as streaming writers put) declares nothing. Other kinds, and files that
// cannot be read, count as whole: the caller's own checks refuse what is not audio.
bool holdsLessThanDeclared(const std::string& path);

}  // namespace TruncatedAudio
