#pragma once
// The Broadcast-WAV `bext` chunk (EBU Tech 3285 version 1): reading its text fields, rewriting a
// RIFF/WAVE file with a new chunk while keeping every other chunk, and transcoding any readable
// audio file into 24-bit PCM WAV with the chunk. Files are streamed: only chunk headers and the
// `bext` body are held in memory. Stateless; any thread.
#include "platform/media/RenderFailure.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace BextWriter {

struct Fields {
  std::string description;          // at most 256 bytes are written
  std::string originator;           // at most 32
  std::string originatorReference;  // at most 32
  std::string codingHistory;        // written whole
  bool operator==(const Fields&) const = default;
};

// At least 13 bytes, "RIFF" at 0 and "WAVE" at 8.
bool isRIFFWave(std::string_view bytes);

// The first `bext` chunk with a body of 602 bytes or more; none when the bytes are not RIFF/WAVE
// or hold no such chunk.
std::optional<Fields> existingFields(std::string_view bytes);
// The same, reading only the chunk headers and the `bext` body of a file.
std::optional<Fields> existingFieldsOfFile(const std::string& path);

// Exactly `width` bytes: whole user-perceived characters while they fit, then zero bytes.
std::string fixed(const std::string& text, size_t width);

// The whole chunk ("bext", size, body) dated now in the local time zone.
std::string bextChunk(const Fields& fields);
// The same with a given "yyyy-MM-dd" date and "HH:mm:ss" time.
std::string bextChunk(const Fields& fields, const std::string& date, const std::string& time);

// Writes the file with every `bext` chunk dropped and the new one right after the first "fmt "
// chunk (at the end when there is none); chunks cut short by the end of the data keep what is
// present. Throws RenderFailure when the result would pass the 32-bit RIFF size or writing fails.
void writeWave(std::string_view bytes, const Fields& fields, const std::string& destination);
// The same rewrite of a file, streamed. The source and destination must differ.
void writeWaveFile(const std::string& source, const Fields& fields, const std::string& destination);

// 24-bit integer PCM WAV (format tag 1, no channel mask) with the chunk, samples truncated toward
// zero in -8,388,607 ... 8,388,607 and NaN written as 0. Throws AudioFileError from opening and
// reading, RenderFailure when the audio does not fit RIFF's 32-bit sizes or writing fails.
void transcodeToWave(const std::string& source, const Fields& fields, const std::string& destination);

// One float sample as the transcoder stores it.
int32_t int24Sample(float x);

}  // namespace BextWriter
