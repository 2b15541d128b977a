/*
 * Times how long queued work waits on the main loop and splits each wait into CPU time, core wait
 * and blocked time. The watchdog thread loops in watch(): it reads the main thread's times, queues
 * a ping through MainQueue, samples the system call while the ping waits, then hands the result to
 * record(). The pending start, its times and the worst stretches are shared under lock_, so
 * reset() and worst() can act while a ping still waits.
 */
#include "support/MainThreadStallMeter.h"

#include "platform/queues/Clock.h"
#include "platform/queues/MainQueue.h"

#include <sys/syscall.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>

namespace {

// The pause between a served ping and the next; a stretch that begins within it is measured only
// from the next ping.
constexpr auto pingPace = std::chrono::milliseconds(5);
constexpr auto samplePace = std::chrono::milliseconds(2);
// A ping waiting longer than this has its system call sampled.
constexpr double sampleAfter = 0.01;

// Shared by the watchdog and the queued block. The plain fields are written before `served` is set
// and read only after it is seen true, so they need no lock.
struct Ping {
  std::atomic<bool> served{false};
  double servedAt = 0;
  double cpu = 0;
  double coreWait = 0;
  bool timesRead = false;
};

}  // namespace

// What neither CPU time nor core wait explains: 50 ms away with 12 ms CPU and 8 ms core wait gives
// 30 ms. The clamp covers clocks read at slightly different moments.
double MainThreadStallMeter::Stretch::blocked() const { return std::max(0.0, seconds - ownCpu - coreWait); }

MainThreadStallMeter::MainThreadStallMeter() {
  const std::string task = "/proc/self/task/" + std::to_string(::syscall(SYS_gettid));
  schedstatFile_ = task + "/schedstat";
  syscallFile_ = task + "/syscall";
  // Started last, since watch() reads both paths.
  watchdog_ = std::thread([this] { watch(); });
}

MainThreadStallMeter::~MainThreadStallMeter() {
  // Set before the join: a ping may still be queued on this very thread, and watch() gives up on
  // it only through stop_.
  stop_ = true;
  watchdog_.join();
}

bool MainThreadStallMeter::readSchedstat(const std::string& file, Times& out) {
  std::ifstream in(file);
  long long cpu = 0, wait = 0;
  // Nanoseconds on a core, then nanoseconds runnable but waiting. On failure `out` keeps what it
  // held.
  if (!(in >> cpu >> wait)) return false;
  out.cpu = double(cpu) / 1e9;
  out.coreWait = double(wait) / 1e9;
  return true;
}

std::string MainThreadStallMeter::syscallName(const std::string& file) {
  std::ifstream in(file);
  std::string first;
  if (!(in >> first)) return {};
  if (first == "running") return {};
  // Keys are x86-64 system call numbers, kept as the text the file shows; -1 means blocked outside
  // a system call.
  static const std::map<std::string, std::string> names = {{"0", "read"},
                                                           {"1", "write"},
                                                           {"7", "poll"},
                                                           {"17", "pread64"},
                                                           {"18", "pwrite64"},
                                                           {"23", "select"},
                                                           {"35", "nanosleep"},
                                                           {"74", "fsync"},
                                                           {"75", "fdatasync"},
                                                           {"82", "rename"},
                                                           {"202", "futex"},
                                                           {"230", "clock_nanosleep"},
                                                           {"232", "epoll_wait"},
                                                           {"257", "openat"},
                                                           {"271", "ppoll"},
                                                           {"316", "renameat2"},
                                                           {"-1", "none (in the kernel)"}};
  auto it = names.find(first);
  return it == names.end() ? "system call " + first : it->second;
}

void MainThreadStallMeter::reset() {
  std::lock_guard hold(lock_);
  worst_ = Worst{};
  // A ping waiting now counts from here.
  if (pendingSince_ > 0) {
    // Zero means that no ping is pending, so a nonzero start doubles as the flag.
    pendingSince_ = Clock::monotonicSeconds();
    readSchedstat(schedstatFile_, pendingTimes_);
  }
}

MainThreadStallMeter::Worst MainThreadStallMeter::worst() {
  std::lock_guard hold(lock_);
  Worst result = worst_;
  // A stretch still running counts with what it has been so far.
  if (pendingSince_ > 0) {
    // Its syscall stays empty, as the samples live in watch() until the ping is served.
    Stretch running;
    running.seconds = Clock::monotonicSeconds() - pendingSince_;
    Times now;
    if (readSchedstat(schedstatFile_, now)) {
      running.ownCpu = now.cpu - pendingTimes_.cpu;
      running.coreWait = now.coreWait - pendingTimes_.coreWait;
    }
    if (running.seconds > result.longest.seconds) result.longest = running;
    if (running.ownCpu > result.mostCpu.ownCpu) result.mostCpu = running;
    if (running.blocked() > result.mostBlocked.blocked()) result.mostBlocked = running;
  }
  return result;
}

void MainThreadStallMeter::record(Stretch stretch, double servedAt, const Times& at) {
  std::lock_guard hold(lock_);
  // From when the ping was queued, or from the reset that came while it waited.
  stretch.seconds = servedAt - pendingSince_;
  // When a read failed, watch() passes zero times; the clamp then gives zero, and the stretch
  // counts as blocked.
  stretch.ownCpu = std::max(0.0, at.cpu - pendingTimes_.cpu);
  stretch.coreWait = std::max(0.0, at.coreWait - pendingTimes_.coreWait);
  pendingSince_ = 0;
  if (stretch.seconds > worst_.longest.seconds) worst_.longest = stretch;
  if (stretch.ownCpu > worst_.mostCpu.ownCpu) worst_.mostCpu = stretch;
  if (stretch.blocked() > worst_.mostBlocked.blocked()) worst_.mostBlocked = stretch;
}

void MainThreadStallMeter::watch() {
  const std::string schedstat = schedstatFile_;
  while (!stop_) {
    auto ping = std::make_shared<Ping>();
    Times before;
    const bool timed = readSchedstat(schedstat, before);
    const double queued = Clock::monotonicSeconds();
    {
      std::lock_guard hold(lock_);
      pendingSince_ = queued;
      pendingTimes_ = before;
    }
    // Captures the ping and a copy of the path, not `this`, so the block can still run after the
    // meter is destroyed.
    MainQueue::async([ping, schedstat] {
      Times at;
      ping->timesRead = readSchedstat(schedstat, at);
      ping->cpu = at.cpu;
      ping->coreWait = at.coreWait;
      ping->servedAt = Clock::monotonicSeconds();
      ping->served = true;
    });
    std::map<std::string, int> seen;
    while (!ping->served && !stop_) {
      std::this_thread::sleep_for(samplePace);
      if (Clock::monotonicSeconds() - queued > sampleAfter) {
        auto name = syscallName(syscallFile_);
        if (!name.empty()) ++seen[name];
      }
    }
    if (!ping->served) break;
    Stretch stretch;
    Times at;
    if (timed && ping->timesRead) at = {ping->cpu, ping->coreWait};
    int most = 0;
    // On equal counts the name that sorts first wins.
    for (const auto& [name, count] : seen)
      if (count > most) {
        most = count;
        stretch.syscall = name;
      }
    record(stretch, ping->servedAt, at);
    std::this_thread::sleep_for(pingPace);
  }
  // Leaving with an unserved ping would otherwise keep a stretch pending.
  std::lock_guard hold(lock_);
  pendingSince_ = 0;
}

std::string MainThreadStallMeter::describe(const Stretch& s) {
  char text[256];
  std::snprintf(text, sizeof text, "%.1f ms away: %.1f ms own CPU, %.1f ms blocked%s%s%s, %.1f ms waiting for a core",
                s.seconds * 1e3, s.ownCpu * 1e3, s.blocked() * 1e3, s.syscall.empty() ? "" : " (", s.syscall.c_str(),
                s.syscall.empty() ? "" : ")", s.coreWait * 1e3);
  return text;
}
