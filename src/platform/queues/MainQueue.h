#pragma once
// The main queue: GLib's default main context. async/asyncAfter may be called from any thread;
// the work runs on the thread that iterates the context (the GTK loop in the application, a
// plain loop in probes, runUntil in tests). Work submitted with async runs first in, first out.
#include <functional>
#include <memory>

namespace MainQueue {

using Work = std::function<void()>;

// Marks the calling thread as the main thread (main() calls this first).
void adoptCurrentThread();
bool isMainThread();

// Always asynchronous: work queued from the main thread runs after the current work item.
void async(Work work);

// Cancel handle of a delayed or repeating piece of work. Cancelling is idempotent and safe
// from any thread; a cancelled piece never starts (one already running finishes).
class Cancellable {
 public:
  virtual ~Cancellable() = default;
  virtual void cancel() = 0;
  virtual bool isCancelled() const = 0;
};
using Handle = std::shared_ptr<Cancellable>;

Handle asyncAfter(double seconds, Work work);

// Runs work every intervalSeconds (down to 1 ms) until the handle is cancelled.
Handle repeating(double intervalSeconds, Work work);

// Runs work on the main queue and waits for it. Never call from the main thread.
void sync(Work work);

// Iterates the main context until done() holds or timeoutSeconds pass; returns done().
// For probes and tests on the main thread.
bool runUntil(const std::function<bool()>& done, double timeoutSeconds);

// Iterates the main context for the given time.
void runFor(double seconds);

// Runs the main loop until quit() is called (probes that live inside the loop).
void runLoop();
void quit();

}  // namespace MainQueue
