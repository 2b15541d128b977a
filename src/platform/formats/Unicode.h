#pragma once
// Unicode text rules the system relies on (ICU): canonical equivalence, grapheme counts,
// full lower-casing and localized comparison. Text is UTF-8 throughout.
#include <string>

namespace Unicode {

std::string nfc(const std::string& text);
std::string nfd(const std::string& text);
// Composed and decomposed spellings compare equal; case still matters.
bool canonicallyEqual(const std::string& a, const std::string& b);
// User-perceived characters (extended grapheme clusters).
size_t graphemeCount(const std::string& text);
// The first count graphemes of text.
std::string prefixGraphemes(const std::string& text, size_t count);
// Full (not simple) lower-casing in the root locale: "ẞ" -> "ß", "İ" -> "i̇".
std::string lowercased(const std::string& text);
// Localized, case-insensitive-then-sensitive comparison (<0, 0, >0) in the current locale.
int localizedCompare(const std::string& a, const std::string& b);
bool isValidUtf8(const std::string& text);
// Appends the UTF-8 bytes of code point c (at most U+10FFFF; the caller keeps out surrogates).
void appendUtf8(std::string& out, char32_t c);
// Bytes decoded as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string repairedUtf8(const std::string& bytes);
// A control (Cc) or format (Cf) character anywhere in the text (invalid bytes count as such).
bool hasControlOrFormat(const std::string& text);
// Valid UTF-8 text with every control and format character replaced by a space.
std::string controlAndFormatAsSpaces(const std::string& text);

}  // namespace Unicode
