#pragma once
// The broadcast-WAV description chunk ("bext") of a WAV file: reading its text fields and
// rewriting a file with a new chunk. The rewrite streams the file chunk by chunk, so a file of
// any size needs only a small buffer. Stateless; any thread.
#include <optional>
#include <stdexcept>
#include <string>

namespace BextWriter {

struct Fields {
  std::string description;          // at most 256 bytes are stored
  std::string originator;           // 32
  std::string originatorReference;  // 32
  std::string codingHistory;        // the rest of the chunk
  bool operator==(const Fields&) const = default;
};

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The fields of the file's bext chunk; none when it has none or is not a RIFF/WAVE file.
std::optional<Fields> existingFields(const std::string& path);

// Copies `source` to `destination` with every bext chunk dropped and one with `fields` written
// right after the WAVE header. Throws Error when the source is not a readable RIFF/WAVE file
// or the destination cannot be written; a partial destination is removed.
void writeWave(const std::string& source, const Fields& fields, const std::string& destination);

}  // namespace BextWriter
