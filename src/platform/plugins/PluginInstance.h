#pragma once
// One loaded effect plug-in (built-in or LV2) behind the component model the effect host uses:
// codes, parameters by address, latency and tail, bypass, reset and full state.
// The render state for one format (delay lines, a plug-in instance) is a kernel, made off the
// render thread; a format change makes a fresh kernel instead of touching one that may render.
// Control side: any thread, one at a time. Render side: a kernel's process() only.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/formats/PlistValue.h"

struct ComponentCode {
  uint32_t type = 0;
  uint32_t subtype = 0;
  uint32_t manufacturer = 0;

  // "%08x.%08x.%08x"
  std::string identifier() const;
  bool operator==(const ComponentCode&) const = default;
};

// Four characters to a code, first character in the most significant byte ("aufx").
constexpr uint32_t fourCharCode(const char (&c)[5]) {
  return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8) |
         uint32_t(uint8_t(c[3]));
}

struct PluginParameter {
  static constexpr uint32_t flagMeterReadOnly = 1u << 15;
  static constexpr uint32_t flagReadable = 1u << 30;
  static constexpr uint32_t flagWritable = 1u << 31;

  uint64_t address = 0;
  std::string name;
  float minValue = 0;
  float maxValue = 1;
  float defaultValue = 0;
  std::string unitName;
  uint32_t flags = flagReadable | flagWritable;
};

class PluginInstance {
 public:
  using Observer = std::function<void(uint64_t address, float value)>;

  class Kernel {
   public:
    Kernel(double rate, int frames, int channelCount) : sampleRate(rate), maxFrames(frames), channels(channelCount) {}
    virtual ~Kernel() = default;
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;
    // Render thread: `frames` (1 ... maxFrames) of `channels` non-interleaved channels; `in`
    // and `out` may be the same buffers. Offline renders run plug-in work inline.
    virtual void process(const float* const* in, float* const* out, int frames, bool offline) = 0;
    // Clears all processing state. Never while process() runs.
    virtual void reset() = 0;
    virtual double latencySeconds() const { return 0; }

    const double sampleRate;
    const int maxFrames;
    const int channels;
  };

  virtual ~PluginInstance() = default;

  virtual ComponentCode code() const = 0;
  virtual std::string name() const = 0;

  virtual std::vector<PluginParameter> parameters() const = 0;
  std::optional<PluginParameter> parameter(uint64_t address) const;
  virtual std::optional<float> parameterValue(uint64_t address) const = 0;
  // Sets a writable parameter, clamped to its range; false when there is none at the address.
  // Observers hear about it on the calling thread.
  bool setParameterValue(uint64_t address, float value);
  int addParameterObserver(Observer observer);
  void removeParameterObserver(int token);

  // The current kernel's latency.
  double latencySeconds() const;
  // 0 when the plug-in reports none.
  virtual double tailSeconds() const { return 0; }

  void setBypassed(bool bypassed) { bypassed_.store(bypassed); }
  bool isBypassed() const { return bypassed_.load(); }

  virtual bool supportsChannels(int inputs, int outputs) const = 0;
  // A kernel for the format, which becomes the current one: the current kernel itself when it
  // already fits (its tails go on), else a fresh one with the plug-in's state. Null when the
  // plug-in refuses the format (the current kernel then stays). Never on the render thread.
  std::shared_ptr<Kernel> makeKernel(double sampleRate, int maxFrames, int channels);
  // makeKernel for the instance's own process().
  bool prepare(double sampleRate, int maxFrames, int channels);
  double sampleRate() const;

  // Clears the current kernel's processing state: afterwards the unit renders exactly like a
  // fresh one. Not while its kernel renders.
  void reset();

  // The whole state as a dictionary, or none when the plug-in offers none.
  virtual std::optional<PlistValue> fullState() = 0;
  // False when the state does not belong to this plug-in.
  virtual bool setFullState(const PlistValue& state) = 0;

  // The current kernel, for renders off the graph: `frames` (0 ... maxFrames) of channels()
  // non-interleaved channels, plug-in work inline. `in` and `out` may be the same buffers.
  void process(const float* const* in, float* const* out, int frames);
  // Render thread: one block of a kernel, with the bypass applied. No allocation, no locks.
  void process(Kernel& kernel, const float* const* in, float* const* out, int frames, bool offline);

 protected:
  // A fresh kernel for the format (the current one, if any, is there to take state from); null
  // when refused.
  virtual std::shared_ptr<Kernel> createKernel(double sampleRate, int maxFrames, int channels,
                                               const std::shared_ptr<Kernel>& current) = 0;
  virtual bool applyParameter(uint64_t address, float value) = 0;
  std::shared_ptr<Kernel> currentKernel() const;
  // Makes a kernel made outside makeKernel (at load) the current one.
  void adoptKernel(std::shared_ptr<Kernel> kernel);

 private:
  std::atomic<bool> bypassed_{false};
  mutable std::mutex kernelMutex_;  // control side only; the render thread has its own kernel
  std::shared_ptr<Kernel> kernel_;
  std::mutex observersMutex_;
  std::map<int, Observer> observers_;
  int nextObserver_ = 1;
};
