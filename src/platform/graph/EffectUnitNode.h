#pragma once
// A node that runs an EffectUnit, with a host-side bypass. process() runs on the render thread.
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
  // Any thread; the unit is reset at the start of the next rendered block.
  void requestReset() { resetPending_.store(true); }

  double latencySeconds() const override { return bypass() ? 0 : unit_->latencySeconds(); }
  std::shared_ptr<NodeKernel> makeKernel(const AudioFormat& input, const AudioFormat& output,
                                         uint32_t maxFrames) override;
  void process(const ProcessArgs& args) override;

 private:
  std::shared_ptr<EffectUnit> unit_;
  std::atomic<bool> bypass_{false};
  std::atomic<bool> resetPending_{false};
  std::atomic<bool> prepared_{false};
};
