#include "bridge/PageText.h"

namespace PageText {

std::string firstCharacters(const std::string& text, size_t n) {
  size_t at = 0;
  for (size_t count = 0; at < text.size() && count < n; ++count) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

}  // namespace PageText
