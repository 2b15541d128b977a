#pragma once
// Lets the graph's effect-unit node run a plug-in instance: formats become the instance's
// sample rate, block size and channel count, and the node's kernel holds the instance's kernel
// for them. makeKernel() on a control thread; process() on the render thread.
#include <memory>

#include "platform/graph/EffectUnit.h"
#include "platform/plugins/PluginInstance.h"

class PluginEffectUnit final : public EffectUnit {
 public:
  explicit PluginEffectUnit(std::shared_ptr<PluginInstance> instance) : instance_(std::move(instance)) {}
  const std::shared_ptr<PluginInstance>& instance() const { return instance_; }

  // Refuses differing input and output channel counts and layouts the plug-in refuses.
  std::shared_ptr<NodeKernel> makeKernel(const AudioFormat& input, const AudioFormat& output,
                                         uint32_t maxFrames) override;
  void process(NodeKernel& kernel, const float* const* input, uint32_t inputChannels, float* const* output,
               uint32_t outputChannels, uint32_t frames, bool offline) override;
  double latencySeconds(const NodeKernel& kernel) const override;
  double tailSeconds() const override { return instance_->tailSeconds(); }

 private:
  static constexpr int kMaxChannels = 16;
  std::shared_ptr<PluginInstance> instance_;
};
