#pragma once
// One check of the state-hardening probe: its text, whether it held, and what to show when not.
#include <functional>
#include <string>

using StateCheck = std::function<void(const std::string& text, bool ok, const std::string& detail)>;
