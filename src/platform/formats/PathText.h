#pragma once
// File-system paths (and the names cut from them) as JSON text. Linux paths are bytes; JSON
// text must be UTF-8. The form is lossless and reversible:
//   - every valid UTF-8 sequence (other than NUL) stands as it is, so ordinary paths are
//     unchanged;
//   - a byte that does not begin a valid UTF-8 sequence becomes U+0000 followed by the
//     character whose code is that byte (U+0080 to U+00FF), so "caf\xA9" reads "caf\0©";
//   - a NUL byte (never part of a path) becomes two U+0000.
// U+0000 never occurs in a path, so escaped text can never be mistaken for a real path.
// Stateless; any thread.
#include <optional>
#include <string>

namespace PathText {

// Valid UTF-8 for any bytes; never throws.
std::string toJson(const std::string& bytes);
// The bytes back; none when an escape is malformed.
std::optional<std::string> fromJson(const std::string& text);

}  // namespace PathText
