#pragma once
// One check line of the state-hardening probe: its text, whether it held, and the detail shown
// when it did not.
#include <functional>
#include <string>

using StateCheck = std::function<void(const std::string& text, bool ok, const std::string& detail)>;
