#pragma once
// A fresh process of the running test program with a /dev/shm of its own, for tests that break
// state every process of the user shares there (JACK's servers, its metadata database): it runs
// in a user, mount and PID namespace of its own, as the same user, on an empty tmpfs over
// /dev/shm, so nothing it leaves there reaches the user's other processes or another test. It is
// process 1 of its PID namespace: whatever it started ends with it. No privilege is needed where
// the kernel lets an ordinary user make namespaces.
#include "support/TestChild.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The test program's child running the tests `filter` selects, with the extra environment
// variables given and its output shared with this process.
class PrivateShmChild {
 public:
  PrivateShmChild(const std::string& filter, const std::vector<std::pair<std::string, std::string>>& extra) {
    auto command = TestChildCommand::make(filter, extra);
    if (!command) {
      whyNot_ = "no path of the running program";
      return;
    }
    auto argv = TestChildCommand::pointers(command->arguments);
    auto envp = TestChildCommand::pointers(command->variables);
    // The same user and group inside as outside: the session bus and the X server know it.
    const std::string uidMap = std::to_string(getuid()) + " " + std::to_string(getuid()) + " 1\n";
    const std::string gidMap = std::to_string(getgid()) + " " + std::to_string(getgid()) + " 1\n";
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
      whyNot_ = std::string("pipe: ") + std::strerror(errno);
      return;
    }
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls from here: this process has threads.
      close(report[0]);
      enterNamespaces(report[1], parent, uidMap, gidMap, command->program.c_str(), argv.data(), envp.data());
    }
    close(report[1]);
    if (pid_ < 0) {
      whyNot_ = std::string("fork: ") + std::strerror(errno);
      close(report[0]);
      return;
    }
    // Nothing comes through when the test program started; a failed step says which and why.
    Failure failure{};
    ssize_t got;
    do {
      got = read(report[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == ssize_t(sizeof failure)) {
      whyNot_ = std::string(stepNames[failure.step]) + ": " + std::strerror(failure.error);
      wait();
    }
  }
  ~PrivateShmChild() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  PrivateShmChild(const PrivateShmChild&) = delete;
  PrivateShmChild& operator=(const PrivateShmChild&) = delete;

  // Empty when the child runs; else why it could not (no namespaces for this user, for one).
  const std::string& whyNot() const { return whyNot_; }

  // Waits for the child's end: its exit status, or 128 + the signal that ended it.
  int wait() {
    if (status_) return *status_;
    int status = 0;
    pid_t ended;
    do {
      ended = waitpid(pid_, &status, 0);
    } while (ended < 0 && errno == EINTR);
    status_ = ended != pid_ ? 127 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return *status_;
  }

 private:
  struct Failure {
    int step;
    int error;
  };
  static constexpr const char* stepNames[] = {
      "user and mount namespaces", "setgroups",     "user map", "group map",     "mount /",
      "tmpfs on /dev/shm",         "PID namespace", "fork",     "proc on /proc", "exec"};

  [[noreturn]] static void fail(int fd, int step) {
    const Failure failure{step, errno};
    if (write(fd, &failure, sizeof failure) < 0) _exit(126);
    _exit(126);
  }
  static bool writeFile(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    return written;
  }

  // The forked child: makes the namespaces and the empty /dev/shm, then starts the program as the
  // first process of the new PID namespace and ends as it ends. Ends with the test's process.
  [[noreturn]] static void enterNamespaces(int fd, pid_t parent, const std::string& uidMap, const std::string& gidMap,
                                           const char* self, char** argv, char** envp) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(126);
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) fail(fd, 0);
    if (!writeFile("/proc/self/setgroups", "deny")) fail(fd, 1);
    if (!writeFile("/proc/self/uid_map", uidMap)) fail(fd, 2);
    if (!writeFile("/proc/self/gid_map", gidMap)) fail(fd, 3);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail(fd, 4);
    if (mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) fail(fd, 5);
    if (unshare(CLONE_NEWPID) != 0) fail(fd, 6);
    const pid_t first = fork();
    if (first < 0) fail(fd, 7);
    if (first == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // Thread and process numbers in /proc as this namespace gives them.
      if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) fail(fd, 8);
      execve(self, argv, envp);
      fail(fd, 9);
    }
    close(fd);
    int status = 0;
    while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }

  pid_t pid_ = -1;
  std::string whyNot_;
  std::optional<int> status_;
};
