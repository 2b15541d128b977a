#pragma once
// Another JACK client holding the lock of JACK's metadata database, which every JACK client of the
// user takes when it opens: stopped while it writes, as a client that is paused or stuck is, or
// killed there, which leaves the lock taken for good. It holds what the user's other JACK clients
// share, so a test uses it only under a /dev/shm of its own (PrivateShmChild).
//
// The writer (tests/support/JackMetadataWriter.cpp) rewrites a large property again and again and
// tells each write; it is stopped at a random moment of a write, and a probe client, which waits
// on the lock when it is taken, tells whether the stop caught it inside the database. When not,
// the writer ends its write and pauses until the probe is gone, then writes on and is stopped
// again.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class JackMetadataHolder {
 public:
  // Starts the writer; stopHolding() says when it did not write.
  explicit JackMetadataHolder(std::string writer) : writer_(std::move(writer)) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    writerPid_ = spawn({writer_}, out[1]);
    close(out[1]);
    writes_ = out[0];
  }
  ~JackMetadataHolder() {
    for (pid_t* pid : {&probePid_, &writerPid_}) {
      if (*pid <= 0) continue;
      ::kill(*pid, SIGKILL);
      waitpid(*pid, nullptr, 0);
      *pid = -1;
    }
    if (writes_ >= 0) close(writes_);
  }
  JackMetadataHolder(const JackMetadataHolder&) = delete;
  JackMetadataHolder& operator=(const JackMetadataHolder&) = delete;

  // Stops the writer inside the database: true once a probe client waits on the lock it holds;
  // else whyNot() says what went wrong.
  bool stopHolding(int attempts = 40) {
    using namespace std::chrono;
    if (writerPid_ <= 0 || !nextWrite(20)) return failed("the writer did not write");
    const auto firstWrite = steady_clock::now();
    if (!nextWrite(20)) return failed("the writer did not write again");
    const auto oneWrite = steady_clock::now() - firstWrite;
    std::mt19937 seeded(std::random_device{}());
    for (int attempt = 0; attempt < attempts; ++attempt) {
      std::uniform_int_distribution<long> moment(0, long(duration_cast<microseconds>(oneWrite).count()));
      std::this_thread::sleep_for(microseconds(moment(seeded)));
      ::kill(writerPid_, SIGSTOP);
      probePid_ = spawn({writer_, "probe"}, -1);
      if (probePid_ <= 0) return failed("no probe client");
      const Probe seen = watchProbe();
      if (seen == Probe::waitsOnTheLock) {
        held_ = true;
        return true;
      }
      // Stopped outside (on the server's answer, say). The probe ends before the writer writes
      // again: the server goes through the database as a client closes, which can deadlock with
      // a write; and a probe killed while queued on the lock could be handed it when dead.
      pauseWriting();
      if (probePid_ > 0 && !probeEnded(20)) return failed("the probe client did not end");
      ::kill(writerPid_, SIGUSR2);
      if (!nextWrite(20)) return failed("the writer stopped writing");
    }
    return failed("the writer was never caught inside the database");
  }
  const std::string& whyNot() const { return whyNot_; }

  // The stopped writer ends its write and writes no more; the waiting probe gets the lock.
  void resume() {
    if (!held_) return;
    pauseWriting();
    held_ = false;
  }

  // The stopped writer dies holding the lock, which no one can take from then on.
  void kill() {
    if (writerPid_ <= 0) return;
    ::kill(writerPid_, SIGKILL);
    waitpid(writerPid_, nullptr, 0);
    writerPid_ = -1;
  }

  // The probe client still waits on the lock.
  bool lockStillTaken() {
    if (probePid_ <= 0) return false;
    if (waitpid(probePid_, nullptr, WNOHANG) == probePid_) {
      probePid_ = -1;
      return false;
    }
    return inFutex(probePid_);
  }

  // The probe client got the lock and ended, within seconds.
  bool probeGotTheLock(double seconds) {
    const auto status = probeEnded(seconds);
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  }

 private:
  enum class Probe { ended, waitsOnTheLock, waitsElsewhere };

  // The stopped writer runs on to the end of its write and waits there.
  void pauseWriting() {
    ::kill(writerPid_, SIGUSR1);
    ::kill(writerPid_, SIGCONT);
  }

  bool failed(const std::string& why) {
    whyNot_ = why;
    return false;
  }

  // Waits for the writer to finish a write (the ones told meanwhile are passed over).
  bool nextWrite(double seconds) {
    char told[64];
    pollfd ready{writes_, POLLIN, 0};
    while (poll(&ready, 1, 0) == 1 && read(writes_, told, sizeof told) > 0) {
    }
    return poll(&ready, 1, int(seconds * 1000)) == 1 && read(writes_, told, 1) == 1;
  }

  // The probe's wait status once it ended within seconds.
  std::optional<int> probeEnded(double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (probePid_ > 0) {
      int status = 0;
      if (waitpid(probePid_, &status, WNOHANG) == probePid_) {
        probePid_ = -1;
        return status;
      }
      if (std::chrono::steady_clock::now() > until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  static pid_t spawn(std::vector<std::string> arguments, int out) {
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    // libjack's complaints (a probe gone while the server tells it of a change) say nothing here.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // The system call the process's first thread waits in, or -1 while it runs or is gone.
  static long waitingIn(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long call = -1;
    return in >> call ? call : -1;
  }
  static bool inFutex(pid_t pid) { return waitingIn(pid) == SYS_futex; }

  // What the probe does while the writer is stopped: it ends, waits on the database's lock (a
  // futex: the lock sits in shared memory), or waits on something else (the server's socket).
  // A wait counts once it lasts.
  Probe watchProbe() {
    using namespace std::chrono;
    const auto until = steady_clock::now() + seconds(5);
    long seen = -2;
    auto since = steady_clock::now();
    while (steady_clock::now() < until) {
      if (waitpid(probePid_, nullptr, WNOHANG) == probePid_) {
        probePid_ = -1;
        return Probe::ended;
      }
      const long call = waitingIn(probePid_);
      if (call != seen) {
        seen = call;
        since = steady_clock::now();
      } else if (call >= 0 && steady_clock::now() - since > milliseconds(300)) {
        return call == SYS_futex ? Probe::waitsOnTheLock : Probe::waitsElsewhere;
      }
      std::this_thread::sleep_for(milliseconds(10));
    }
    return Probe::waitsElsewhere;
  }

  std::string writer_;
  pid_t writerPid_ = -1;
  pid_t probePid_ = -1;
  int writes_ = -1;  // a byte for each write of the writer
  bool held_ = false;
  std::string whyNot_;
};
