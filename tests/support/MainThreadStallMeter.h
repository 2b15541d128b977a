#pragma once
// How long the main thread stays away from its loop, and what it does meanwhile. A watchdog
// thread keeps one ping queued on the main loop at a time: the time a ping waits is a stretch
// away from the loop. Across each stretch the main thread's own CPU time and its waits for a
// core come from /proc/thread-self/schedstat (read by the watchdog for the main thread's task
// when it queues the ping, and by the ping itself when it runs); the rest of the stretch it was
// blocked, and the system call it sat in is sampled from the task's "syscall" file meanwhile.
// So a busy machine (waits for a core) is told apart from the application's own work and waits.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

class MainThreadStallMeter {
 public:
  struct Stretch {
    double seconds = 0;   // away from the loop
    double ownCpu = 0;    // running on a core
    double coreWait = 0;  // runnable, waiting for a core
    std::string syscall;  // the system call it was seen in most while blocked, if any
    double blocked() const;
  };
  struct Worst {
    Stretch longest;      // by its length
    Stretch mostCpu;      // by its own CPU time
    Stretch mostBlocked;  // by its blocking waits
  };

  // Watches the calling thread, which must be the one that runs the main loop.
  MainThreadStallMeter();
  ~MainThreadStallMeter();
  MainThreadStallMeter(const MainThreadStallMeter&) = delete;
  MainThreadStallMeter& operator=(const MainThreadStallMeter&) = delete;

  // Forgets the stretches so far: what a case measures starts here.
  void reset();
  // The worst stretches since the start or the last reset, one still running included.
  Worst worst();

  // "412.0 ms away: 3.1 ms own CPU, 401.2 ms blocked (fsync), 7.7 ms waiting for a core".
  static std::string describe(const Stretch& stretch);

 private:
  struct Times {
    double cpu = 0;
    double coreWait = 0;
  };
  static bool readSchedstat(const std::string& file, Times& out);
  static std::string syscallName(const std::string& file);
  void watch();
  void record(Stretch stretch, double servedAt, const Times& at);

  std::string schedstatFile_;
  std::string syscallFile_;
  std::mutex lock_;
  Worst worst_;
  // The ping waiting now: when it was queued and the main thread's times then.
  double pendingSince_ = 0;
  Times pendingTimes_;
  std::atomic<bool> stop_{false};
  std::thread watchdog_;
};
