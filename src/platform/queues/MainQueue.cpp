/*
 * Feeds work from any thread into GLib's default main context. async() collects items in one
 * shared deque that a single GSource drains, while each delayed or repeating item gets a GSource
 * of its own. runLoop() and runUntil() iterate that same context, and nothing runs unless some
 * thread does so.
 */
#include "platform/queues/MainQueue.h"

#include "platform/queues/BlockingCall.h"

#include <glib.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

namespace MainQueue {
namespace {

std::atomic<std::thread::id> mainThreadId{};

// Never destroyed: watcher and worker threads may still post while the process exits.
struct Pending {
  std::mutex mutex;
  std::deque<Work> queue;
  // True from the attaching of a drain source until that drain takes the queue, so a burst of
  // posts shares one source.
  bool drainScheduled = false;
};

Pending& pending() {
  static auto* state = new Pending;
  return *state;
}

GMainLoop* activeLoop = nullptr;

gboolean drain(gpointer) {
  std::deque<Work> batch;
  {
    auto& state = pending();
    std::lock_guard lock(state.mutex);
    // Takes the whole queue and clears the flag under one lock, then runs the work unlocked. Work
    // may therefore call async(); its item lands in the fresh queue and schedules another drain.
    batch.swap(state.queue);
    state.drainScheduled = false;
  }
  for (auto& work : batch) work();
  return G_SOURCE_REMOVE;
}

class TimedWork : public Cancellable, public std::enable_shared_from_this<TimedWork> {
 public:
  TimedWork(Work work, bool repeats) : work_(std::move(work)), repeats_(repeats) {}
  void cancel() override { cancelled_ = true; }
  bool isCancelled() const override { return cancelled_; }

  // Holds a strong reference while the GSource lives.
  static gboolean fire(gpointer data) {
    auto* self = static_cast<std::shared_ptr<TimedWork>*>(data);
    if ((*self)->cancelled_) return G_SOURCE_REMOVE;
    (*self)->work_();
    if (!(*self)->repeats_) return G_SOURCE_REMOVE;
    // Checked again because the work may have cancelled its own handle.
    return (*self)->cancelled_ ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
  }
  static void release(gpointer data) { delete static_cast<std::shared_ptr<TimedWork>*>(data); }

  void schedule(double seconds) {
    // The source owns this heap-held reference and release() deletes it, so dropping the handle
    // does not cancel the work.
    auto* holder = new std::shared_ptr<TimedWork>(shared_from_this());
    // Rounds to the nearest millisecond: 0.0015 s becomes 2, 0.0004 s becomes 0.
    guint ms = seconds <= 0 ? 0 : guint(seconds * 1000.0 + 0.5);
    // A one-shot with no delay runs as an idle source; a repeating one gets at least 1 ms.
    GSource* source = ms == 0 && !repeats_ ? g_idle_source_new() : g_timeout_source_new(ms == 0 ? 1 : ms);
    // Idle sources start at a lower priority than timeouts; this puts both on the same level.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &TimedWork::fire, holder, &TimedWork::release);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  }

 private:
  Work work_;
  bool repeats_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace

void adoptCurrentThread() { mainThreadId = std::this_thread::get_id(); }

bool isMainThread() { return mainThreadId.load() == std::this_thread::get_id(); }

void async(Work work) {
  bool schedule = false;
  {
    auto& state = pending();
    std::lock_guard lock(state.mutex);
    state.queue.push_back(std::move(work));
    if (!state.drainScheduled) {
      state.drainScheduled = true;
      schedule = true;
    }
  }
  if (schedule) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, drain, nullptr, nullptr);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  }
}

Handle asyncAfter(double seconds, Work work) {
  auto timed = std::make_shared<TimedWork>(std::move(work), false);
  timed->schedule(seconds);
  return timed;
}

Handle repeating(double intervalSeconds, Work work) {
  auto timed = std::make_shared<TimedWork>(std::move(work), true);
  timed->schedule(intervalSeconds < 0.001 ? 0.001 : intervalSeconds);
  return timed;
}

void sync(Work work) { BlockingCall::run(async, work); }

bool runUntil(const std::function<bool()>& done, double timeoutSeconds) {
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + std::chrono::duration<double>(timeoutSeconds);
  GMainContext* context = g_main_context_default();
  // A short wake-up keeps the deadline honest when nothing is pending.
  auto wake = asyncAfter(0.005, [] {});
  while (!done()) {
    // Asks once more at the deadline, so a condition that has just come true still counts.
    if (clock::now() >= deadline) return done();
    // Dispatches what is ready without blocking. If there was nothing, a 2 ms timer is set before
    // the blocking iteration, so the thread sleeps briefly and then looks at done() and the
    // deadline again.
    if (!g_main_context_iteration(context, FALSE)) {
      wake->cancel();
      wake = asyncAfter(0.002, [] {});
      g_main_context_iteration(context, TRUE);
    }
  }
  wake->cancel();
  return true;
}

void runFor(double seconds) {
  runUntil([] { return false; }, seconds);
}

void runLoop() {
  GMainLoop* loop = g_main_loop_new(g_main_context_default(), FALSE);
  activeLoop = loop;
  g_main_loop_run(loop);
  activeLoop = nullptr;
  g_main_loop_unref(loop);
}

void quit() {
  // Posted rather than called directly, so activeLoop is read on the thread that iterates the
  // context.
  async([] {
    if (activeLoop) g_main_loop_quit(activeLoop);
  });
}

}  // namespace MainQueue
