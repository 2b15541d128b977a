// The RIFF chunk walk and the description reader, on the input as a ".wav" file and on its
// bytes directly.
#include "FuzzSupport.h"
#include "library/EmbeddedDescription.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = FuzzSupport::writeInput("input.wav", data, size);
  EmbeddedDescription::read(path);
  const std::vector<uint8_t> bytes(data, data + size);
  EmbeddedDescription::parseInfoList(bytes);
  EmbeddedDescription::fixedCString(bytes);
  return 0;
}
