#include "platform/devices/SoundGate.h"

#include "platform/devices/JackClientLock.h"
#include "platform/queues/Log.h"
#include "platform/queues/MainThreadGuard.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

namespace SoundGate {
namespace {

using Clock = std::chrono::steady_clock;

// A JACK client of this process never starts a server of its own. Set as the program loads, while
// it has one thread: a setenv beside another thread's getenv (PulseAudio's client reads the
// environment in a step) can crash the process, and steps run on threads of their own.
[[maybe_unused]] const bool noJackServerStart = ::setenv("JACK_NO_START_SERVER", "1", 0) == 0;

// A healthy system answers a client in well under a second, even on a loaded machine.
std::atomic<double> limit{2.0};
// Our own lock around JACK clients is given up by its holders within seconds (JackClientLock
// waits 10 s at most for another process); past this something in the process holds it for good.
constexpr std::chrono::seconds kOwnQueueLimit{30};

thread_local bool onStepThread = false;

// One system's steps: how many are past their limit and not back, and one signal for every change
// a waiting caller looks at.
struct SystemState {
  std::mutex lock;
  std::condition_variable changed;
  int stepsOut = 0;  // under lock
  std::atomic<bool> stuck{false};
};

SystemState systems[3];

SystemState& stateOf(System system) { return systems[static_cast<int>(system)]; }

struct StepState {
  bool mayCall = false;  // the system may be called now: the limit runs from here
  bool done = false;
  bool abandoned = false;  // the caller went on without it
  bool counted = false;    // it keeps its system out until it is back
  Clock::time_point called;
};

void runPrepared(System system, const std::function<void()>& step) {
  if (system != System::jack) return step();
  JackClientLock lock;
  step();
}

void leaveOut(System system, SystemState& state, StepState& step) {
  step.abandoned = true;
  step.counted = true;
  if (state.stepsOut++ == 0) {
    state.stuck = true;
    Log::writef("TAMBRELIX: %s did not answer within %.1f s; going on with the other sound systems without it",
                name(system), limit.load());
    state.changed.notify_all();
  }
}

}  // namespace

const char* name(System system) {
  switch (system) {
    case System::jack:
      return "JACK";
    case System::pulse:
      return "PulseAudio";
    case System::alsa:
      return "ALSA";
  }
  return "?";
}

bool runStep(System system, std::function<void()> step) {
  MainThreadGuard::check("sound-system step");
  if (onStepThread) {
    runPrepared(system, step);
    return true;
  }
  SystemState& state = stateOf(system);
  if (state.stuck) return false;
  auto shared = std::make_shared<StepState>();
  std::thread([system, &state, shared, step = std::move(step)] {
    onStepThread = true;
    {
      std::optional<JackClientLock> queue;
      if (system == System::jack) queue.emplace();
      bool wanted = true;
      {
        std::lock_guard guard(state.lock);
        shared->mayCall = true;
        shared->called = Clock::now();
        state.changed.notify_all();
        // A caller that went on before its turn came: the system is not asked for it.
        if (shared->abandoned && !shared->counted) return;
        wanted = !shared->abandoned;
      }
      if (wanted) step();
    }
    std::lock_guard guard(state.lock);
    shared->done = true;
    state.changed.notify_all();
    if (!shared->counted) return;
    if (--state.stepsOut == 0) {
      const auto took = std::chrono::duration<double>(Clock::now() - shared->called).count();
      // Told before the system is let in again: whoever finds it back finds the line too.
      Log::writef("TAMBRELIX: %s answered again after %.1f s; its devices are listed again", name(system), took);
      state.stuck = false;
      state.changed.notify_all();
    }
  }).detach();

  std::unique_lock wait(state.lock);
  // Our own queue first (another process's JACK client, a step of ours): it does not count, but a
  // step of the system that misses meanwhile ends the wait, as the system is out then.
  const auto queueEnd = Clock::now() + kOwnQueueLimit;
  if (!state.changed.wait_until(wait, queueEnd, [&] { return shared->mayCall || state.stepsOut > 0; })) {
    leaveOut(system, state, *shared);
    return false;
  }
  if (!shared->mayCall) {
    shared->abandoned = true;
    return false;
  }
  const auto answerEnd =
      shared->called + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit.load()));
  if (state.changed.wait_until(wait, answerEnd, [&] { return shared->done; })) return true;
  leaveOut(system, state, *shared);
  return false;
}

bool isStuck(System system) { return stateOf(system).stuck; }

double limitSeconds() { return limit.load(); }

void setLimitSeconds(double seconds) { limit.store(seconds); }

}  // namespace SoundGate
