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

std::shared_ptr<PluginInstance::Kernel> PluginInstance::currentKernel() const {
  std::lock_guard lock(kernelMutex_);
  return kernel_;
}

std::shared_ptr<PluginInstance::Kernel> PluginInstance::makeKernel(double sampleRate, int maxFrames, int channels) {
  if (sampleRate <= 0 || maxFrames < 1 || channels < 1) return nullptr;
  auto current = currentKernel();
  if (current && current->sampleRate == sampleRate && current->maxFrames >= maxFrames && current->channels == channels)
    return current;
  if (!supportsChannels(channels, channels)) return nullptr;
  auto made = createKernel(sampleRate, maxFrames, channels, current);
  if (!made) return nullptr;
  std::lock_guard lock(kernelMutex_);
  kernel_ = made;
  return made;
}

void PluginInstance::adoptKernel(std::shared_ptr<Kernel> kernel) {
  std::lock_guard lock(kernelMutex_);
  kernel_ = std::move(kernel);
}

bool PluginInstance::prepare(double sampleRate, int maxFrames, int channels) {
  return makeKernel(sampleRate, maxFrames, channels) != nullptr;
}

double PluginInstance::sampleRate() const {
  auto k = currentKernel();
  return k ? k->sampleRate : 0;
}
double PluginInstance::latencySeconds() const {
  auto k = currentKernel();
  return k ? k->latencySeconds() : 0;
}

void PluginInstance::reset() {
  if (auto k = currentKernel()) k->reset();
}

void PluginInstance::process(const float* const* in, float* const* out, int frames) {
  if (auto k = currentKernel()) process(*k, in, out, frames, true);
}

void PluginInstance::process(Kernel& kernel, const float* const* in, float* const* out, int frames, bool offline) {
  if (frames <= 0) return;
  frames = std::min(frames, kernel.maxFrames);
  if (bypassed_.load(std::memory_order_relaxed)) {
    for (int c = 0; c < kernel.channels; ++c)
      if (in[c] != out[c]) std::memmove(out[c], in[c], sizeof(float) * size_t(frames));
    return;
  }
  kernel.process(in, out, frames, offline);
}
