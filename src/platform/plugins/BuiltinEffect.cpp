#include "platform/plugins/BuiltinEffect.h"

#include <algorithm>

#include "platform/plugins/BuiltinDelay.h"
#include "platform/plugins/BuiltinDistortion.h"
#include "platform/plugins/BuiltinMatrixReverb.h"
#include "platform/plugins/BuiltinReverb.h"

BuiltinEffect::BuiltinEffect(ComponentCode code, std::string name, std::vector<PluginParameter> table)
    : code_(code), name_(std::move(name)), table_(std::move(table)), values_(new std::atomic<float>[table_.size()]) {
  for (size_t i = 0; i < table_.size(); ++i) values_[i].store(table_[i].defaultValue);
}

int BuiltinEffect::indexOf(uint64_t address) const {
  for (size_t i = 0; i < table_.size(); ++i)
    if (table_[i].address == address) return int(i);
  return -1;
}

std::optional<float> BuiltinEffect::parameterValue(uint64_t address) const {
  int i = indexOf(address);
  if (i < 0) return std::nullopt;
  return values_[size_t(i)].load();
}

float BuiltinEffect::value(uint64_t address) const {
  int i = indexOf(address);
  return i < 0 ? 0.0f : values_[size_t(i)].load(std::memory_order_relaxed);
}

bool BuiltinEffect::applyParameter(uint64_t address, float v) {
  int i = indexOf(address);
  if (i < 0) return false;
  values_[size_t(i)].store(v);
  return true;
}

std::optional<PlistValue> BuiltinEffect::fullState() {
  PlistValue state = PlistValue::makeDictionary();
  state.set("type", PlistValue::makeInteger(code_.type));
  state.set("subtype", PlistValue::makeInteger(code_.subtype));
  state.set("manufacturer", PlistValue::makeInteger(code_.manufacturer));
  state.set("version", PlistValue::makeInteger(0x10000));
  state.set("name", PlistValue::makeString("Untitled"));
  PlistValue params = PlistValue::makeDictionary();
  for (size_t i = 0; i < table_.size(); ++i)
    params.set(std::to_string(table_[i].address), PlistValue::makeReal(values_[i].load()));
  state.set("parameters", params);
  return state;
}

bool BuiltinEffect::setFullState(const PlistValue& state) {
  if (state.kind != PlistValue::Kind::dictionary) return false;
  auto matches = [&](const char* key, uint32_t expected) {
    const PlistValue* v = state.find(key);
    return !v || (v->kind == PlistValue::Kind::integer && uint32_t(v->integer) == expected);
  };
  if (!matches("type", code_.type) || !matches("subtype", code_.subtype) ||
      !matches("manufacturer", code_.manufacturer))
    return false;
  const PlistValue* params = state.find("parameters");
  if (!params || params->kind != PlistValue::Kind::dictionary) return true;
  for (size_t i = 0; i < table_.size(); ++i) {
    const PlistValue* v = params->find(std::to_string(table_[i].address));
    if (!v) continue;
    double d = v->kind == PlistValue::Kind::real      ? v->real
               : v->kind == PlistValue::Kind::integer ? double(v->integer)
                                                      : 0;
    if (v->kind != PlistValue::Kind::real && v->kind != PlistValue::Kind::integer) continue;
    float f = std::clamp(float(d), table_[i].minValue, table_[i].maxValue);
    setParameterValue(table_[i].address, f);
  }
  return true;
}

namespace BuiltinEffects {

const std::vector<Description>& all() {
  static const std::vector<Description> list = {
      {{fourCharCode("aufx"), fourCharCode("dely"), fourCharCode("appl")}, "AUDelay", true},
      {{fourCharCode("aufx"), fourCharCode("dist"), fourCharCode("appl")}, "AUDistortion", true},
      {{fourCharCode("aufx"), fourCharCode("mrev"), fourCharCode("appl")}, "AUMatrixReverb", false},
      {{fourCharCode("aufx"), fourCharCode("rvb2"), fourCharCode("appl")}, "AUReverb2", true},
  };
  return list;
}

std::unique_ptr<PluginInstance> make(const ComponentCode& code) {
  const auto& list = all();
  if (code == list[0].code) return std::make_unique<BuiltinDelay>(code, list[0].name);
  if (code == list[1].code) return std::make_unique<BuiltinDistortion>(code, list[1].name);
  if (code == list[2].code) return std::make_unique<BuiltinMatrixReverb>(code, list[2].name);
  if (code == list[3].code) return std::make_unique<BuiltinReverb>(code, list[3].name);
  return nullptr;
}

}  // namespace BuiltinEffects
