#include "fx/FXStateCoding.h"

#include "fx/Base64.h"
#include "platform/formats/PropertyList.h"
#include "platform/queues/Log.h"

namespace FXStateCoding {

std::optional<std::string> encode(const std::optional<PlistValue>& state) {
  if (!state) return std::nullopt;
  if (!state->isValid()) {
    Log::write("TAMBRELIX: FXStateCoding - fullState is not a valid property list, skipping");
    return std::nullopt;
  }
  auto bytes = PropertyList::writeBinary(*state);
  if (!bytes) return std::nullopt;
  return Base64::encode(*bytes);
}

std::optional<PlistValue> decode(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto bytes = Base64::decode(*text);
  if (!bytes) return std::nullopt;
  auto value = PropertyList::read(*bytes);
  if (!value || value->kind != PlistValue::Kind::dictionary) return std::nullopt;
  return value;
}

}  // namespace FXStateCoding
