/*
 * Sends lines to syslog and, for write() and writef(), also to an optional capture callback
 * guarded by a mutex.
 */
#include "platform/queues/Log.h"

#include <syslog.h>
#include <cstdarg>
#include <mutex>

namespace Log {
namespace {
std::mutex captureMutex;
std::function<void(const std::string&)> captureFn;
std::once_flag openOnce;
}  // namespace

void write(std::string_view line) {
  std::call_once(openOnce, [] { openlog("tambrelix", LOG_PID, LOG_USER); });
  std::string text(line);
  // The "%s" keeps percent signs in the line from being read as a format.
  syslog(LOG_NOTICE, "%s", text.c_str());
  std::lock_guard lock(captureMutex);
  // Runs under captureMutex, so the callback must not call write() or setCapture() itself.
  if (captureFn) captureFn(text);
}

void debug(std::string_view line) {
  std::call_once(openOnce, [] { openlog("tambrelix", LOG_PID, LOG_USER); });
  syslog(LOG_DEBUG, "%.*s", int(line.size()), line.data());
}

void writef(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // The first pass only measures; it uses a copy because reading the arguments consumes the list.
  int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(size > 0 ? size_t(size) : 0, '\0');
  if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  write(text);
}

void setCapture(std::function<void(const std::string&)> capture) {
  std::lock_guard lock(captureMutex);
  captureFn = std::move(capture);
}

}  // namespace Log
