// The audio opener on every container it reads: the first byte picks the file's extension (so
// each back-end and each extension rule is reached), the rest is the file. The whole file is
// read in blocks, then a few positions are read again, also by a reader for listening. The
// check for a download cut short walks the same bytes.
#include "FuzzSupport.h"
#include "platform/media/AudioFileReader.h"
#include "platform/media/TruncatedAudio.h"
#include "state/AudioFileOpener.h"

#include <algorithm>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const extensions[] = {"wav", "aif",  "aifc", "caf", "flac", "ogg", "opus", "w64",
                                           "au",  "rf64", "mp3",  "m4a", "mp4",  "aac", "xyz",  ""};
  if (size < 1) return 0;
  const char* extension = extensions[data[0] % (sizeof extensions / sizeof *extensions)];
  const std::string path =
      FuzzSupport::writeInput(std::string("input") + (*extension ? "." : "") + extension, data + 1, size - 1);
  (void)TruncatedAudio::holdsLessThanDeclared(path);
  try {
    auto reader = AudioFileOpener::open(path);
    const int64_t length = reader->length();
    PcmBuffer buffer(reader->processingFormat(), 4096);
    // A bound on the work per input; a huge stated length is read only in part.
    for (int block = 0; block < 256 && reader->read(buffer) > 0; ++block) {
    }
    for (int64_t at : {int64_t(0), length / 2, length - 1, std::min<int64_t>(length, INT64_MAX - 5) + 5}) {
      reader->setFramePosition(at);
      reader->read(buffer, 100);
    }
    // A reader for listening asked far ahead before its decode from the start got there: a
    // decode of its own starts at that point.
    auto listener = AudioFileOpener::open(path);
    listener->setForListening(true);
    for (int64_t at : {length - 1, length / 2, int64_t(0)}) {
      listener->setFramePosition(at);
      listener->read(buffer, 100);
    }
  } catch (const AudioFileError&) {
  }
  return 0;
}
