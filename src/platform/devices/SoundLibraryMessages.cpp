#include "platform/devices/SoundLibraryMessages.h"

#include "platform/queues/Log.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace SoundLibraryMessages {
namespace {

__attribute__((format(printf, 5, 6))) void alsaToLog(const char* file, int line, const char* function, int err,
                                                     const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  char whole[768];
  std::snprintf(whole, sizeof whole, "TAMBRELIX: ALSA %s:%d (%s) %s%s%s", file ? file : "?", line,
                function ? function : "?", text, err ? ": " : "", err ? snd_strerror(err) : "");
  Log::debug(whole);
}

void jackToLog(const char* text) { Log::debug(std::string("TAMBRELIX: JACK ") + (text ? text : "")); }

std::once_flag routed;

}  // namespace

void routeToLog() {
  std::call_once(routed, [] {
    snd_lib_error_set_handler(&alsaToLog);
    jack_set_error_function(&jackToLog);
    jack_set_info_function(&jackToLog);
  });
}

}  // namespace SoundLibraryMessages
