// The bext chunk reader and the chunk rewrite, on the input's bytes and as a ".wav" file, and
// the header check that finds renders left half written.
#include "FuzzSupport.h"
#include "export/UnfinishedRenders.h"
#include "render/BextWriter.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = FuzzSupport::writeInput("input.wav", data, size);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  BextWriter::existingFields(bytes);
  BextWriter::existingFieldsOfFile(path);
  for (uint64_t length : {uint64_t(size), uint64_t(size) + 1, uint64_t(0), UINT64_MAX})
    UnfinishedRenders::isUnfinishedWav(bytes.substr(0, 28), length);
  const BextWriter::Fields fields{"Fuzzed description", "fuzz", "ref", "A=PCM\r\n"};
  try {
    BextWriter::writeWaveFile(path, fields, path + ".out.wav");
    BextWriter::existingFieldsOfFile(path + ".out.wav");
    BextWriter::writeWave(bytes, fields, path + ".mem.wav");
  } catch (const RenderFailure&) {
  }
  return 0;
}
