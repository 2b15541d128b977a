#pragma once
// Outside references for the benchmarks: a command run to completion and timed in the same
// process run, so every figure has its reference measured on the same machine state.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace BenchSupport {

inline double seconds(const std::chrono::steady_clock::time_point& since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Wall-clock seconds of one run with its output discarded (or shared, with `keepOutput`); none
// when it cannot start or fails (exit status 1 counts as success when `oneIsAnswer`: grep's
// "nothing found").
inline std::optional<double> runOnce(const std::vector<std::string>& command, bool oneIsAnswer = false,
                                     bool keepOutput = false) {
  std::vector<char*> argv;
  for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!keepOutput) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  const auto began = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return std::nullopt;
  if (WEXITSTATUS(status) != 0 && !(oneIsAnswer && WEXITSTATUS(status) == 1)) return std::nullopt;
  return seconds(began);
}

// The same with the output read through a pipe and thrown away: a program that finds its output
// going to /dev/null may stop early (grep -c stops at the first match). `lines`, when given,
// receives the number of lines it printed.
inline std::optional<double> runThroughPipe(const std::vector<std::string>& command, bool oneIsAnswer = false,
                                            int64_t* lines = nullptr) {
  std::vector<char*> argv;
  for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int ends[2];
  if (pipe(ends) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  posix_spawn_file_actions_addclose(&actions, ends[0]);
  posix_spawn_file_actions_addclose(&actions, ends[1]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto began = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  if (spawned != 0) {
    close(ends[0]);
    return std::nullopt;
  }
  char buffer[65536];
  int64_t count = 0;
  for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    count += std::count(buffer, buffer + got, '\n');
  }
  close(ends[0]);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return std::nullopt;
  if (WEXITSTATUS(status) != 0 && !(oneIsAnswer && WEXITSTATUS(status) == 1)) return std::nullopt;
  if (lines) *lines = count;
  return seconds(began);
}

// The value at fraction p (0 ... 1) of the sorted values, rounded to the nearest rank.
inline double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

// The best of `rounds` runs: the least disturbed by the rest of the machine.
inline std::optional<double> bestOf(int rounds, const std::vector<std::string>& command) {
  std::optional<double> best;
  for (int i = 0; i < rounds; ++i) {
    auto t = runOnce(command);
    if (!t) return std::nullopt;
    best = best ? std::min(*best, *t) : *t;
  }
  return best;
}

template <typename Work>
double bestOf(int rounds, Work work) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    const auto began = std::chrono::steady_clock::now();
    work();
    best = std::min(best, seconds(began));
  }
  return best;
}

}  // namespace BenchSupport
