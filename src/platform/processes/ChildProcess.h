#pragma once
// A child process with its standard output collected and standard error drained, each by a
// reader thread of its own, so the child never blocks on a full pipe. Polled by the caller.
#include <sys/types.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // kills a child still running and joins the readers
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The path of the running executable, or none.
  static std::optional<std::string> executablePath();

  // Starts `path` with `arguments` (environment and working folder inherited); false with
  // the reason in *error.
  bool start(const std::string& path, const std::vector<std::string>& arguments, std::string* error);
  bool isRunning();
  void terminate();  // SIGTERM to the child and everything it started
  void kill();       // SIGKILL likewise
  pid_t pid() const { return pid_; }

  // Waits for end of file on both pipes and returns everything the child wrote to stdout.
  std::string collectOutput();
  // After the child ended: its exit status, or none when a signal ended it.
  std::optional<int> exitStatus() const { return exitStatus_; }
  // The number of the signal that ended it, or none.
  std::optional<int> signal() const { return signal_; }

 private:
  void reap(int status);
  pid_t pid_ = -1;
  bool ended_ = false;
  std::optional<int> exitStatus_;
  std::optional<int> signal_;
  std::string output_;
  std::thread outReader_;
  std::thread errReader_;
};
