#pragma once
// Cuts a time range of an audio file into a new 32-bit float WAV file in "TAMBRELIX-Exports" of
// the temporary folder, and the naming and writer conventions the other renderers share.
// Stateless; any thread, several at once (output names carry random tags). Names start with the
// input's stem held to 48 bytes (Paths::boundedStem), so they stay short through any number of stages.
#include "platform/media/AudioFileReader.h"
#include "platform/media/AudioFileWriter.h"
#include "platform/media/RenderFailure.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace AudioSegmentExporter {

// The range [start × rate, end × rate) clamped to the file, written frame-exactly. Throws
// RenderFailure ("Source has no sample rate", "Selection range is empty after clamping", a short
// read) or AudioFileError from opening, the folder, the writer, reads and writes.
std::string exportSegment(const std::string& path, double startSeconds, double endSeconds);

// A rendered file repeated `times` times, written beside it as "<stem>.x<N>.wav"
// (replacing a file there); the input's own location when times < 2. Throws AudioFileError.
std::string tile(const std::string& path, int64_t times);
// `count` frames from `start`, beside the input as "<stem>.crop<tag>.wav".
// Throws RenderFailure ("Crop out of range") or AudioFileError.
std::string cropFrames(const std::string& path, int64_t start, int64_t count);
// The input taken as one cycle of an endless loop, from `lead` frames before its start up to
// `tail` frames after `count` cycles, beside it as "<stem>.ctx<tag>.wav".
// Throws RenderFailure ("Loop context out of range") or AudioFileError.
std::string periodicExtension(const std::string& path, int64_t lead, int64_t count, int64_t tail);

// Seconds rounded (halves away from zero), negatives as 0, as "%02d-%02d" minutes and seconds.
std::string timeLabel(double seconds);

// "TAMBRELIX-Exports" in the temporary folder, created when missing. Throws AudioFileError.
std::string exportFolder();
// The first six characters of a new random UUID (upper-case hexadecimal).
std::string tag();
// A 32-bit float WAV writer at the format's rate and channels (layout kept above two channels).
std::unique_ptr<AudioFileWriter> createWriter(const std::string& path, const AudioFormat& format);
// A WAV writer in the reader's own stored encoding (24-bit PCM stays 24-bit, all else float).
std::unique_ptr<AudioFileWriter> createWriterLike(const std::string& path, const AudioFileReader& input);
// Copies [from, from + count) of the input to the writer in blocks of the buffer's capacity. A
// short read is an error, since a shorter copy would pass for the whole range. Throws RenderFailure
// ("The audio could not be read to the end of the range") or AudioFileError.
void copyRange(AudioFileReader& input, AudioFileWriter& writer, PcmBuffer& buffer, int64_t from, int64_t count);
// seconds × rate truncated toward zero; RenderFailure ("Selection times are not finite") for a
// time that is not a finite number, values beyond ±2^62 frames are held there.
int64_t frameAt(double seconds, double rate);

}  // namespace AudioSegmentExporter
