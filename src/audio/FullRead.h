#pragma once
// A file read through before a render plays it: the graph's player plays silence past a read
// failure, which would pass for a finished render. Stateless; any thread.
#include "platform/media/AudioFileReader.h"

namespace FullRead {

// Reads every frame from the start and goes back there. Throws AudioFileError ("The audio could
// not be read to its end (<read> of <length> frames)") when reading stops early.
void require(AudioFileReader& file);

}  // namespace FullRead
