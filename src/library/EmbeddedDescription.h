#pragma once
// The description a sound file carries inside itself, as one short line for the library's
// searchable description column: broadcast-WAV and RIFF INFO texts by a walk of the RIFF
// chunks, tag texts for other formats. Stateless; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace EmbeddedDescription {

// Empty when the file carries no description. Never fails.
std::string read(const std::string& path);

// The texts of a RIFF/WAVE file's bext Description and LIST/INFO chunks, joined; none when
// the file is not RIFF/WAVE or holds none.
std::optional<std::string> riffDescription(const std::string& path);
std::string assetDescription(const std::string& path);
// Trimmed, empty and case-insensitively repeated parts dropped, joined with " — ".
std::string dedupJoin(const std::vector<std::string>& parts);
// The wanted texts of a LIST chunk's data (beginning with "INFO"), in file order.
std::vector<std::string> parseInfoList(const std::vector<uint8_t>& bytes);
// Text up to the first NUL, as UTF-8 or else Latin-1, trimmed.
std::string fixedCString(const std::vector<uint8_t>& bytes);

}  // namespace EmbeddedDescription
