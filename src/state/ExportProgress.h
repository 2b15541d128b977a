#pragma once
// Progress and cancellation of long renders without passing them through every signature: the
// outermost caller opens a context on its thread with run(); code below on the same thread reports
// with at/span/sub and asks checkCancelled(). Contexts are per thread and stack when nested.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace ExportProgress {

// Shared between the party that may cancel and the render; never reset.
class CancelFlag {
 public:
  void cancel() {
    std::lock_guard lock(mutex_);
    value_ = true;
  }
  bool isCancelled() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  bool value_ = false;
};

// Thrown by checkCancelled(); tells a cancelled render from a failed one.
struct Cancelled : std::exception {
  const char* what() const noexcept override { return "cancelled"; }
};

using Report = std::function<void(double)>;

// Installs a context for the lifetime of the object and restores the previous one afterwards.
class Scope {
 public:
  Scope(Report report, std::shared_ptr<CancelFlag> cancel);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

  struct Sink;

 private:
  std::unique_ptr<Sink> sink_;
  Sink* previous_ = nullptr;
};

// Runs body with a context when report is set, otherwise runs it as it is (the outer context, if
// any, stays in force). Returns the body's value and rethrows what it throws.
template <class Body>
decltype(auto) run(Report report, std::shared_ptr<CancelFlag> cancel, Body&& body) {
  if (!report) return std::forward<Body>(body)();
  Scope scope(std::move(report), std::move(cancel));
  return std::forward<Body>(body)();
}

// Collapses the span to x and offers x.
void at(double x);
// Declares the span [a, b] of the current stage (not validated) and offers a.
void span(double a, double b);
// Offers lo + t * (hi - lo), t being x limited to 1 (negative or NaN: 0).
void sub(double x);
// Throws Cancelled when the current context's flag is set; otherwise returns.
void checkCancelled();
// Adds samples a format step clipped to the current context's count; nothing without a context.
void noteClipped(int64_t samples);
// The current context's count of clipped samples; 0 without a context.
int64_t clipped();

}  // namespace ExportProgress
