#pragma once
// Base of the built-in effects: a fixed parameter table held in atomics, and a full state
// made of the codes and the parameter values. Render side reads the atomics once per block.
#include <atomic>
#include <memory>
#include <vector>

#include "platform/plugins/PluginInstance.h"

class BuiltinEffect : public PluginInstance {
 public:
  ComponentCode code() const override { return code_; }
  std::string name() const override { return name_; }
  std::vector<PluginParameter> parameters() const override { return table_; }
  std::optional<float> parameterValue(uint64_t address) const override;
  std::optional<PlistValue> fullState() override;
  bool setFullState(const PlistValue& state) override;

 protected:
  BuiltinEffect(ComponentCode code, std::string name, std::vector<PluginParameter> table);
  bool applyParameter(uint64_t address, float value) override;
  // The current value of a parameter (render side: relaxed atomic read).
  float value(uint64_t address) const;

 private:
  int indexOf(uint64_t address) const;
  ComponentCode code_;
  std::string name_;
  std::vector<PluginParameter> table_;
  std::unique_ptr<std::atomic<float>[]> values_;
};

// The built-in effects, all of manufacturer `appl` and type `aufx`.
namespace BuiltinEffects {
struct Description {
  ComponentCode code;
  std::string name;
  bool acceptsMono = true;
};
const std::vector<Description>& all();
// A new unit, or null when no built-in has the code.
std::unique_ptr<PluginInstance> make(const ComponentCode& code);
}  // namespace BuiltinEffects
