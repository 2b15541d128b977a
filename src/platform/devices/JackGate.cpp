#include "platform/devices/JackGate.h"

#include "platform/queues/Log.h"
#include "platform/queues/MainThreadGuard.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace JackGate {
namespace {

// A healthy server answers a client in well under a second, even on a loaded machine.
std::atomic<double> limit{2.0};
std::atomic<int> stepsOut{0};  // steps past their limit that have not come back
thread_local bool onStepThread = false;

struct StepState {
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  bool abandoned = false;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

}  // namespace

bool runStep(std::function<void()> step) {
  MainThreadGuard::check("JACK step");
  if (onStepThread) {
    step();
    return true;
  }
  if (stepsOut.load() > 0) return false;
  auto state = std::make_shared<StepState>();
  std::thread([state, step = std::move(step)] {
    onStepThread = true;
    step();
    std::lock_guard guard(state->lock);
    state->done = true;
    state->finished.notify_all();
    if (!state->abandoned) return;
    if (stepsOut.load() == 1) {
      const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - state->started).count();
      Log::writef("TAMBRELIX: JACK answered again after %.1f s; its devices are listed again", took);
    }
    stepsOut.fetch_sub(1);
  }).detach();
  std::unique_lock wait(state->lock);
  if (state->finished.wait_for(wait, std::chrono::duration<double>(limit.load()), [&] { return state->done; }))
    return true;
  state->abandoned = true;
  if (stepsOut.fetch_add(1) == 0)
    Log::writef("TAMBRELIX: JACK did not answer within %.1f s; going on with the other sound systems without it",
                limit.load());
  return false;
}

bool isStuck() { return stepsOut.load() > 0; }

double limitSeconds() { return limit.load(); }

void setLimitSeconds(double seconds) { limit.store(seconds); }

}  // namespace JackGate
