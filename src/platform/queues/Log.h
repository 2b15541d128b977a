#pragma once
// System-log lines of the application. Callers pass the whole line ("TAMBRELIX: ...").
// Any thread. Tests and probes may capture the lines instead of (or besides) syslog.
#include <functional>
#include <string>
#include <string_view>

namespace Log {

void write(std::string_view line);

// printf-style convenience for lines with values.
void writef(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A line at debug priority, to syslog only (never captured): what a library reports that leaves
// nothing wrong for the user, such as ALSA's messages about a missing sound card.
void debug(std::string_view line);

// Installs a capture callback (nullptr removes it). Captured lines still go to syslog.
void setCapture(std::function<void(const std::string&)> capture);

}  // namespace Log
