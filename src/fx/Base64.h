#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks). Decoding is strict: any
// character outside the alphabet, a space or a line break included, fails.
#include <optional>
#include <string>

namespace Base64 {
std::string encode(const std::string& bytes);
std::optional<std::string> decode(const std::string& text);
}  // namespace Base64
