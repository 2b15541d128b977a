#pragma once
// Binary and XML property lists (libplist). Any thread.
#include <optional>
#include <string>

#include "platform/formats/PlistValue.h"

namespace PropertyList {

// The value written as a binary property list ("bplist00"); none when the tree has a value
// without property-list form or writing fails.
std::optional<std::string> writeBinary(const PlistValue& value);

// Parses binary or XML property-list bytes (the format is detected from the data); none when
// they are neither.
std::optional<PlistValue> read(const std::string& bytes);

}  // namespace PropertyList
