#include "state/ExportProgress.h"

#include <cmath>

namespace ExportProgress {

struct Scope::Sink {
  Report report;
  std::shared_ptr<CancelFlag> cancel;
  double lo = 0;
  double hi = 1;
  double last = -1;
  int64_t clipped = 0;
};

namespace {

thread_local Scope::Sink* current = nullptr;

void offer(Scope::Sink& sink, double c) {
  double v = std::isnan(c) ? sink.last : std::max(c, sink.last);
  v = std::min(v, 1.0);
  if (v >= 1.0 || v - sink.last >= 0.01) {
    sink.last = v;
    sink.report(v);
  }
}

}  // namespace

Scope::Scope(Report report, std::shared_ptr<CancelFlag> cancel) : sink_(std::make_unique<Sink>()), previous_(current) {
  sink_->report = std::move(report);
  sink_->cancel = std::move(cancel);
  current = sink_.get();
}

Scope::~Scope() { current = previous_; }

void at(double x) {
  if (!current) return;
  current->lo = x;
  current->hi = x;
  offer(*current, x);
}

void span(double a, double b) {
  if (!current) return;
  current->lo = a;
  current->hi = b;
  offer(*current, a);
}

void sub(double x) {
  if (!current) return;
  double t = (std::isnan(x) || x < 0) ? 0.0 : std::min(x, 1.0);
  offer(*current, current->lo + t * (current->hi - current->lo));
}

void checkCancelled() {
  if (!current || !current->cancel) return;
  if (current->cancel->isCancelled()) throw Cancelled();
}

void noteClipped(int64_t samples) {
  if (current) current->clipped += samples;
}

int64_t clipped() { return current ? current->clipped : 0; }

}  // namespace ExportProgress
