/*
 * Builds the child's argument and environment lists, spawns it, then polls it on the calling
 * thread until it ends or the watch time is over. The call therefore blocks for up to about
 * watchSeconds; with zero or less, only a failed spawn is reported.
 */
#include "platform/update/DetachedLaunch.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace DetachedLaunch {

Failure start(const std::string& path, const std::vector<std::string>& arguments,
              const std::map<std::string, std::string>& extraEnvironment, double watchSeconds) {
  std::vector<std::string> environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string text = *entry;
    auto key = text.substr(0, text.find('='));
    // Inherited entries that extraEnvironment replaces are left out, so the old value does not
    // stand beside the new one: A=1 with an extra A of 2 leaves just A=2.
    if (!extraEnvironment.count(key)) environment.push_back(text);
  }
  for (const auto& [key, value] : extraEnvironment) environment.push_back(key + "=" + value);
  std::vector<std::string> argv = {path};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // These point into the strings above, so neither list may change from here until the spawn; both
  // must end in a null pointer.
  std::vector<char*> argp, envp;
  for (auto& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int status = posix_spawn(&pid, path.c_str(), nullptr, &attributes, argp.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number itself instead of setting errno.
  if (status != 0) return std::string(std::strerror(status));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(watchSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    int exit = 0;
    pid_t ended = waitpid(pid, &exit, WNOHANG);
    if (ended == pid) {
      if (WIFEXITED(exit) && WEXITSTATUS(exit) == 0) return std::nullopt;
      return WIFEXITED(exit) ? "it ended at once with status " + std::to_string(WEXITSTATUS(exit))
                             : std::string("it was ended by a signal at once");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

}  // namespace DetachedLaunch
