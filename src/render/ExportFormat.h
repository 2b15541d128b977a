#pragma once
// Turns a 32-bit float render into the export format the user chose (32-bit float or 24-bit
// PCM, at its own or another rate) in place: the converted audio goes to a hidden temporary file
// beside it, which then replaces the render. Stateless; any thread.
#include <cstdint>
#include <string>

namespace ExportFormat {

struct Outcome {
  std::string url;        // always the file given
  bool delivered = true;  // the file now holds the format asked for
  std::string problem;    // why not, when it does not
  bool finite = true;     // false when a sample fed to a conversion was infinite or NaN
  int64_t clipped = 0;    // samples cut to full scale by a PCM conversion
};

// bitDepth "float32" asks for float, any other text for 24-bit PCM; sampleRate below 1 keeps
// the file's rate. Never throws: on any problem the file is left exactly as it was and the
// outcome says so, so a caller can refuse an export that is not in the format asked for.
Outcome apply(const std::string& path, const std::string& bitDepth, int64_t sampleRate);

}  // namespace ExportFormat
