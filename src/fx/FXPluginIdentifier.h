#pragma once
// The plug-in identifier "%08x.%08x.%08x": component type, subtype and manufacturer. Pure.
#include <optional>
#include <string>

#include "platform/plugins/PluginInstance.h"

namespace FXPluginIdentifier {

// The codes of an identifier text, or none when it is not one. Empty pieces between dots are
// ignored; each of the three pieces is hexadecimal (a leading "+", or "-" for zero only).
std::optional<ComponentCode> decode(const std::string& text);

inline std::string format(const ComponentCode& code) { return code.identifier(); }

}  // namespace FXPluginIdentifier
