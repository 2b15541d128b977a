#pragma once
// The one place where audio files are opened for reading. The reader refuses a file whose
// content is another container than its extension names; the opener then reopens it through a
// symbolic link whose name carries the extension its first bytes show. Any thread.
#include "platform/media/AudioFileReader.h"
#include "platform/media/AudioFileWriter.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace AudioFileOpener {

// Opens directly, then through the sniffed-extension alias. Throws AudioFileError: the first
// error when no alias can be made, the second when the alias fails too.
std::unique_ptr<AudioFileReader> open(const std::string& path);
// As open(), with null in place of the error.
std::unique_ptr<AudioFileReader> openIfReadable(const std::string& path);

// The link "<hex hash>.<sniffed ext>" in "TAMBRELIX-sniffed" of the temporary base, pointing
// at the file; none when nothing is sniffed, the sniffed extension equals the file's own (in
// lower case) or the link cannot be made. Never throws.
std::optional<std::string> aliasWithSniffedExtension(const std::string& path);

// "wav", "aif", "flac", "caf", "m4a", "mp3", "ogg" from the file's first 12 bytes, or none
// (unreadable file, fewer than 12 bytes, unknown magic). Never throws.
std::optional<std::string> sniffExtension(const std::string& path);
// The same decision on given bytes (only the first 12 are looked at; fewer give none).
std::optional<std::string> sniffExtensionOfBytes(std::string_view bytes);

// The folder of the alias links (created when missing); none when it cannot be made.
std::optional<std::string> aliasDirectory();
// The alias file name of a path for this run: lower-case hex of the keyed hash, ".", extension.
std::string aliasName(const std::string& absolutePath, const std::string& extension);

// Writer settings with the format's channel layout added when the format has more than two
// channels and a layout whose tag is neither unknown (0xFFFF....) nor discrete-in-order
// (0x0093....). The whole layout record is carried (tag, bitmap, every description).
AudioWriterSettings withLayout(AudioWriterSettings settings, const AudioFormat& format);

}  // namespace AudioFileOpener
