#include "audio/TransportRamp.h"

#include <algorithm>

double TransportRamp::rampSeconds(double fadeSeconds, double floorQuanta, double quantumSeconds) {
  return std::max(fadeSeconds, floorQuanta * quantumSeconds);
}

void TransportRamp::start(double t0, float v, double rampSeconds, double settleSeconds, Handler h,
                          std::optional<double> d0) {
  running_ = true;
  nodePaused_ = false;
  startedAt_ = t0;
  lastTick_ = t0;
  deviceStart_ = d0;
  fallen_ = 0;
  pausedAt_ = t0;
  v_ = v;
  ramp_ = rampSeconds;
  settle_ = settleSeconds;
  handler_ = std::move(h);
}

void TransportRamp::appendHandler(Handler d) {
  if (!handler_) {
    handler_ = std::move(d);
    return;
  }
  handler_ = [first = std::move(handler_), second = std::move(d)] {
    first();
    if (second) second();
  };
}

TransportRamp::Step TransportRamp::tick(double now, std::optional<double> deviceNow) {
  Step step;
  if (!running_) return step;
  const double gap = std::max(now - lastTick_, 0.0);
  lastTick_ = std::max(now, lastTick_);
  if (!nodePaused_) {
    fallen_ += std::min(gap, maxTickAdvanceSeconds);
    double fallen = fallen_;
    if (deviceStart_ && deviceNow && lastTick_ - startedAt_ < ramp_ + maxDeviceWaitSeconds)
      fallen = std::min(fallen, std::max(*deviceNow - *deviceStart_, 0.0));
    if (fallen < ramp_) {
      step.volume = float(v_ * (1.0 - fallen / ramp_));
      return step;
    }
    nodePaused_ = true;
    pausedAt_ = lastTick_;
    step.volume = 0.0f;
    step.pauseNode = true;
    step.handler = std::move(handler_);
    handler_ = nullptr;
  }
  if (lastTick_ - pausedAt_ >= settle_) {
    running_ = false;
    nodePaused_ = false;
    step.finished = true;
  }
  return step;
}
