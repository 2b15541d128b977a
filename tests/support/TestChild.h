#pragma once
// A fresh process of the running test program, for tests that kill a process at a chosen moment:
// a forked copy of a process that has threads would inherit locks and thread handles whose threads
// did not come along. The child runs the tests `filter` selects, in the parent's folders, with the
// extra environment variables given; its output goes nowhere.
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <fcntl.h>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

inline constexpr const char* inheritFoldersVariable = "TAMBRELIX_TEST_PARENT_FOLDERS";

// The child's pid, or -1.
inline pid_t startTestChild(const std::string& filter, const std::vector<std::pair<std::string, std::string>>& extra) {
  char self[4096];
  ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return -1;
  self[length] = '\0';
  std::vector<std::string> arguments = {self, "--gtest_filter=" + filter};
  std::vector<std::string> variables;
  for (char** entry = environ; *entry; ++entry) variables.emplace_back(*entry);
  variables.push_back(std::string(inheritFoldersVariable) + "=1");
  for (const auto& [name, value] : extra) variables.push_back(name + "=" + value);
  std::vector<char*> argv, envp;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  if (::posix_spawn(&child, self, &actions, nullptr, argv.data(), envp.data()) != 0) child = -1;
  posix_spawn_file_actions_destroy(&actions);
  return child;
}
