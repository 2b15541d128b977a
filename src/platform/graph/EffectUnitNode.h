#pragma once
// A node that runs an EffectUnit, with a host-side bypass. The unit's render state is the
// node's kernel, so a format change prepares a fresh one off the render thread and the plan
// swaps it in. process() runs on the render thread.
#include "platform/graph/AudioNode.h"
#include "platform/graph/EffectUnit.h"

#include <atomic>
#include <memory>

class EffectUnitNode : public AudioNode {
 public:
  explicit EffectUnitNode(std::shared_ptr<EffectUnit> unit) : unit_(std::move(unit)) {}

  const std::shared_ptr<EffectUnit>& unit() const { return unit_; }
  void setBypass(bool bypass) { bypass_.store(bypass); }
  bool bypass() const { return bypass_.load(); }

  double latencySeconds() const override { return bypass() ? 0 : latency_.load(std::memory_order_relaxed); }
  std::shared_ptr<NodeKernel> makeKernel(const AudioFormat& input, const AudioFormat& output,
                                         uint32_t maxFrames) override;
  void process(const ProcessArgs& args) override;

 private:
  std::shared_ptr<EffectUnit> unit_;
  std::atomic<bool> bypass_{false};
  std::atomic<double> latency_{0};
};
