#pragma once
// The card's few user defaults in the user-defaults file: "menuBarLeadInPair" (read only) and
// the last fade lengths set from the panel ("compFadeLast_in", "compFadeLast_out", written only).
// A missing or unreadable file reads as no value. Main thread.
#include <string>

namespace CardDefaults {

// False when absent or not a boolean.
bool flag(const std::string& path, const std::string& key);
// Keeps every other key of the file; written off the main thread, a failure logged.
void setNumber(const std::string& path, const std::string& key, double value);

}  // namespace CardDefaults
