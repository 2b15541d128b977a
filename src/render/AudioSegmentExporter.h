#pragma once
// Cuts a time range of an audio file into a new 32-bit float WAV file in "TAMBRELIX-Exports" of
// the temporary folder, and the naming and writer conventions the other renderers share.
// Stateless; any thread, several at once (output names carry random tags).
#include "platform/media/AudioFileReader.h"
#include "platform/media/AudioFileWriter.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace AudioSegmentExporter {

struct ExportError : std::runtime_error {
  using std::runtime_error::runtime_error;
  std::string message() const { return what(); }
};

// The range [start × rate, end × rate) clamped to the file, written frame-exactly. Throws
// ExportError ("Source has no sample rate", "Selection range is empty after clamping") or
// AudioFileError from opening, the folder, the writer, reads and writes.
std::string exportSegment(const std::string& path, double startSeconds, double endSeconds);

// Seconds rounded (halves away from zero), negatives as 0, as "%02d-%02d" minutes and seconds.
std::string timeLabel(double seconds);

// "TAMBRELIX-Exports" in the temporary folder, created when missing. Throws AudioFileError.
std::string exportFolder();
// The first six characters of a new random UUID (upper-case hexadecimal).
std::string tag();
// A 32-bit float WAV writer at the format's rate and channels (layout kept above two channels).
std::unique_ptr<AudioFileWriter> createWriter(const std::string& path, const AudioFormat& format);

}  // namespace AudioSegmentExporter
