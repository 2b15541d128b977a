#include "platform/formats/JsonSize.h"

namespace JsonSize {

namespace {

// Counts values down from budget; stops as soon as it is spent.
void count(const nlohmann::json& value, size_t& budget) {
  if (budget == 0) return;
  --budget;
  if (value.is_structured())
    for (const auto& element : value) {
      count(element, budget);
      if (budget == 0) return;
    }
}

}  // namespace

bool atMost(const nlohmann::json& value, size_t values) {
  size_t budget = values + 1;
  count(value, budget);
  return budget > 0;
}

}  // namespace JsonSize
