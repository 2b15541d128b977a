// The bext chunk reader and the chunk rewrite, on the input's bytes and as a ".wav" file.
#include "FuzzSupport.h"
#include "render/BextWriter.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = FuzzSupport::writeInput("input.wav", data, size);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  BextWriter::existingFields(bytes);
  BextWriter::existingFieldsOfFile(path);
  const BextWriter::Fields fields{"Fuzzed description", "fuzz", "ref", "A=PCM\r\n"};
  try {
    BextWriter::writeWaveFile(path, fields, path + ".out.wav");
    BextWriter::existingFieldsOfFile(path + ".out.wav");
    BextWriter::writeWave(bytes, fields, path + ".mem.wav");
  } catch (const BextWriter::WriteError&) {
  }
  return 0;
}
