#include "fx/FXPluginIdentifier.h"

#include <vector>

namespace FXPluginIdentifier {
namespace {

std::optional<uint32_t> parseField(const std::string& piece) {
  size_t i = 0;
  bool negative = false;
  if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) {
    negative = piece[i] == '-';
    ++i;
  }
  if (i == piece.size()) return std::nullopt;
  uint64_t value = 0;
  for (; i < piece.size(); ++i) {
    char c = piece[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    value = value * 16 + uint64_t(digit);
    if (value > 0xffffffffull) return std::nullopt;
  }
  if (negative && value != 0) return std::nullopt;
  return uint32_t(value);
}

}  // namespace

std::optional<ComponentCode> decode(const std::string& text) {
  std::vector<std::string> pieces;
  std::string current;
  for (char c : text) {
    if (c == '.') {
      if (!current.empty()) pieces.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) pieces.push_back(current);
  if (pieces.size() != 3) return std::nullopt;
  auto type = parseField(pieces[0]);
  auto subtype = parseField(pieces[1]);
  auto manufacturer = parseField(pieces[2]);
  if (!type || !subtype || !manufacturer) return std::nullopt;
  return ComponentCode{*type, *subtype, *manufacturer};
}

}  // namespace FXPluginIdentifier
