#pragma once
// A plug-in's full state as text: a binary property list written as standard Base64.
// Any thread.
#include <optional>
#include <string>

#include "platform/formats/PlistValue.h"

namespace FXStateCoding {

// None for no state; none with a log line for a state without property-list form; none when
// writing fails.
std::optional<std::string> encode(const std::optional<PlistValue>& state);

// The dictionary the text encodes; none for no text, text that is not strict Base64, bytes
// that are not a property list, or a top level that is not a dictionary. No log.
std::optional<PlistValue> decode(const std::optional<std::string>& text);

}  // namespace FXStateCoding
