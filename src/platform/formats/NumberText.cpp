#include "platform/formats/NumberText.h"

#include <charconv>

namespace NumberText {

std::string shortest(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace NumberText
