/*
 * Thin wrappers over getpid, kill and environ that keep no state, so each call asks the system
 * anew.
 */
#include "platform/processes/ProcessTable.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace ProcessTable {

int32_t selfPid() { return int32_t(getpid()); }

bool isAlive(int32_t pid) {
  // kill() reads zero and negative ids as process groups, so they never reach it.
  if (pid <= 0) return false;
  return kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

std::map<std::string, std::string> environment() {
  std::map<std::string, std::string> result;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string text = *entry;
    auto equals = text.find('=');
    // Splits at the first '=', so "A=b=c" gives A the value "b=c".
    if (equals == std::string::npos) continue;
    result.emplace(text.substr(0, equals), text.substr(equals + 1));
  }
  return result;
}

}  // namespace ProcessTable
