// A file still arriving, as a download writes it: the first byte picks the extension (the kinds
// that play while arriving) and whether the transfer breaks off, the second how much is in when
// the reader opens, the third how far the announced size is off. The rest arrives in two more
// pieces while the reader reads the whole file and a few positions again.
#include "FuzzSupport.h"
#include "platform/files/GrowingFile.h"
#include "platform/media/AudioFileReader.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cstdint>
#include <thread>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const extensions[] = {"wav", "aif", "caf", "flac", "w64", "au", "mp3"};
  if (size < 3) return 0;
  const char* extension = extensions[(data[0] & 0x7F) % (sizeof extensions / sizeof *extensions)];
  const bool breaksOff = (data[0] & 0x80) != 0;
  const auto content = reinterpret_cast<const char*>(data + 3);
  const int64_t length = int64_t(size - 3);
  const int64_t atOpen = length * data[1] / 255;
  const int64_t announced = std::max<int64_t>(0, length + int8_t(data[2]));

  const std::string path = FuzzSupport::writeInput(std::string("arriving.") + extension, nullptr, 0);
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return 0;
  auto growing = GrowingFile::start(fd);
  growing->announce(announced);
  int64_t written = 0;
  auto add = [&](int64_t upTo) {
    if (upTo > written && ::pwrite(fd, content + written, size_t(upTo - written), off_t(written)) == upTo - written)
      written = upTo;
    growing->grew(written);
  };
  add(atOpen);
  // The rest comes while the reader reads; a broken transfer stops halfway through it.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    add(breaksOff ? (atOpen + length) / 2 : length);
    if (!breaksOff) add(length);
    growing->end(breaksOff);
  });
  try {
    auto reader = AudioFileReader::open(path);  // the reader itself is under test, not the opener's alias
    const int64_t frames = reader->length();
    PcmBuffer buffer(reader->processingFormat(), 4096);
    for (int block = 0; block < 256 && reader->read(buffer) > 0; ++block) {
    }
    for (int64_t at : {int64_t(0), frames / 2, frames - 1}) {
      reader->setFramePosition(at);
      reader->read(buffer, 100);
    }
  } catch (const AudioFileError&) {
  }
  writer.join();
  ::close(fd);
  return 0;
}
