#include "audio/FullRead.h"

#include "platform/media/PcmBuffer.h"

#include <algorithm>
#include <string>

namespace FullRead {

void require(AudioFileReader& file) {
  constexpr uint32_t kBlock = 65536;
  PcmBuffer buffer(file.processingFormat(), kBlock);
  const int64_t length = file.length();
  file.setFramePosition(0);
  int64_t done = 0;
  while (done < length) {
    uint32_t got = file.read(buffer, uint32_t(std::min<int64_t>(length - done, kBlock)));
    if (got == 0) break;
    done += got;
  }
  file.setFramePosition(0);
  if (done < length)
    throw AudioFileError("The audio could not be read to its end (" + std::to_string(done) + " of " +
                         std::to_string(length) + " frames)");
}

}  // namespace FullRead
