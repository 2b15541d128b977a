#pragma once
// Writes a copy of an audio file passed through the six-band EQ, rendered offline on a private
// engine in blocks of 4096 frames. Stateless; any thread, calls may run in parallel.
#include "audio/EQSettings.h"
#include "platform/media/RenderFailure.h"

#include <stdexcept>
#include <string>

namespace EQRenderer {

// The path of the file to use: the source itself when the settings are flat, else a new
// 32-bit float WAV "<stem>_eq_<6 hex>.wav" in "TAMBRELIX-Exports" of the temporary folder, as
// long as the source. Throws RenderFailure (also when the engine renders fewer frames than the
// source holds) or AudioFileError (also when the source cannot be read whole).
std::string render(const std::string& source, const EQSettings& eq);

}  // namespace EQRenderer
