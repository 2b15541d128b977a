#include "platform/plugins/PluginInstance.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

std::string ComponentCode::identifier() const {
  char text[32];
  std::snprintf(text, sizeof text, "%08x.%08x.%08x", type, subtype, manufacturer);
  return text;
}

std::optional<PluginParameter> PluginInstance::parameter(uint64_t address) const {
  for (const auto& p : parameters())
    if (p.address == address) return p;
  return std::nullopt;
}

bool PluginInstance::setParameterValue(uint64_t address, float value) {
  auto p = parameter(address);
  if (!p || !(p->flags & PluginParameter::flagWritable)) return false;
  if (value != value) value = p->defaultValue;
  value = std::clamp(value, p->minValue, p->maxValue);
  if (!applyParameter(address, value)) return false;
  std::vector<Observer> toTell;
  {
    std::lock_guard lock(observersMutex_);
    for (const auto& [token, observer] : observers_) toTell.push_back(observer);
  }
  for (const auto& observer : toTell) observer(address, value);
  return true;
}

int PluginInstance::addParameterObserver(Observer observer) {
  std::lock_guard lock(observersMutex_);
  int token = nextObserver_++;
  observers_[token] = std::move(observer);
  return token;
}

void PluginInstance::removeParameterObserver(int token) {
  std::lock_guard lock(observersMutex_);
  observers_.erase(token);
}

bool PluginInstance::prepare(double sampleRate, int maxFrames, int channels) {
  if (sampleRate <= 0 || maxFrames < 1 || channels < 1) return false;
  if (!prepareEffect(sampleRate, maxFrames, channels)) return false;
  sampleRate_ = sampleRate;
  maxFrames_ = maxFrames;
  channels_ = channels;
  return true;
}

void PluginInstance::process(const float* const* in, float* const* out, int frames) {
  if (frames <= 0 || channels_ == 0) return;
  frames = std::min(frames, maxFrames_);
  if (bypassed_.load(std::memory_order_relaxed)) {
    for (int c = 0; c < channels_; ++c)
      if (in[c] != out[c]) std::memmove(out[c], in[c], sizeof(float) * size_t(frames));
    return;
  }
  processEffect(in, out, frames);
}
