#pragma once
// Page texts held to a length in characters, not bytes, so a cut never splits a UTF-8 sequence.
#include <cstddef>
#include <string>

namespace PageText {

// The first n characters of UTF-8 text.
std::string firstCharacters(const std::string& text, size_t n);

}  // namespace PageText
