#pragma once
// A plug-in that hands its input through unchanged, with no parameters and no state of its own;
// tests derive from it for the code, state or parameters they need.
#include "platform/plugins/PluginInstance.h"

#include <algorithm>
#include <memory>

class PassThroughUnit : public PluginInstance {
 public:
  std::string name() const override { return "Fake"; }
  std::vector<PluginParameter> parameters() const override { return {}; }
  std::optional<float> parameterValue(uint64_t) const override { return std::nullopt; }
  bool supportsChannels(int, int) const override { return true; }

 protected:
  struct Kernel : PluginInstance::Kernel {
    using PluginInstance::Kernel::Kernel;
    void process(const float* const* in, float* const* out, int frames, bool) override {
      for (int c = 0; c < channels; ++c)
        if (in[c] != out[c]) std::copy(in[c], in[c] + frames, out[c]);
    }
    void reset() override {}
  };
  std::shared_ptr<PluginInstance::Kernel> createKernel(double rate, int frames, int count,
                                                       const std::shared_ptr<PluginInstance::Kernel>&) override {
    return std::make_shared<Kernel>(rate, frames, count);
  }
  bool applyParameter(uint64_t, float) override { return false; }
};
