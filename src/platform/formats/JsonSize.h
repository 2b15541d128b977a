#pragma once
// How many values a JSON value holds (itself, and every element and member below it), counted
// only as far as asked, so a bound is checked in time of the bound rather than of the value.
#include <cstddef>
#include <nlohmann/json.hpp>

namespace JsonSize {

bool atMost(const nlohmann::json& value, size_t values);

}  // namespace JsonSize
