#pragma once
// A fresh process of the running test program, for tests that kill a process at a chosen moment:
// a forked copy of a process that has threads would inherit locks and thread handles whose threads
// did not come along. The child runs the tests `filter` selects, in the parent's folders, with the
// extra environment variables given; its output goes nowhere.
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

inline constexpr const char* inheritFoldersVariable = "TAMBRELIX_TEST_PARENT_FOLDERS";

// How to start a child of the running test program: its path, the arguments that select the tests
// `filter` names, and this environment with the extra variables given (in place of any of the same
// names). None when the program's path is unknown.
struct TestChildCommand {
  std::string program;
  std::vector<std::string> arguments;
  std::vector<std::string> variables;

  static std::optional<TestChildCommand> make(const std::string& filter,
                                              const std::vector<std::pair<std::string, std::string>>& extra) {
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return std::nullopt;
    self[length] = '\0';
    TestChildCommand command{self, {self, "--gtest_filter=" + filter}, {}};
    for (char** entry = environ; *entry; ++entry) {
      const std::string variable = *entry;
      bool replaced = false;
      for (const auto& given : extra) replaced = replaced || variable.rfind(given.first + "=", 0) == 0;
      if (!replaced) command.variables.push_back(variable);
    }
    for (const auto& [name, value] : extra) command.variables.push_back(name + "=" + value);
    return command;
  }
  // The arguments and variables as exec takes them; valid while this command lives unchanged.
  static std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
  }
};

// The child's pid, or -1.
inline pid_t startTestChild(const std::string& filter, const std::vector<std::pair<std::string, std::string>>& extra) {
  auto extended = extra;
  extended.insert(extended.begin(), {inheritFoldersVariable, "1"});
  auto command = TestChildCommand::make(filter, extended);
  if (!command) return -1;
  auto argv = TestChildCommand::pointers(command->arguments);
  auto envp = TestChildCommand::pointers(command->variables);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  if (::posix_spawn(&child, command->program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) child = -1;
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

// The child's wait status once it ends, or nullopt when it is still running after limitSeconds
// (it is killed then, and reaped).
inline std::optional<int> waitForTestChild(pid_t child, double limitSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status;
}
