#pragma once
// One loaded effect plug-in (built-in or LV2) behind the component model the effect host uses:
// codes, parameters by address, latency and tail, bypass, reset and full state.
// Control side: any thread, one at a time. Render side: process() only, after prepare().
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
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

  virtual double latencySeconds() const { return 0; }
  // 0 when the plug-in reports none.
  virtual double tailSeconds() const { return 0; }

  void setBypassed(bool bypassed) { bypassed_.store(bypassed); }
  bool isBypassed() const { return bypassed_.load(); }

  virtual bool supportsChannels(int inputs, int outputs) const = 0;
  // Allocates for rendering; false when the plug-in refuses the channel count (the previous
  // preparation then stays). Never on the render thread.
  bool prepare(double sampleRate, int maxFrames, int channels);
  double sampleRate() const { return sampleRate_; }
  int maxFrames() const { return maxFrames_; }
  int channels() const { return channels_; }

  // Clears all processing state: afterwards the unit renders exactly like a fresh one. Not
  // while process() runs.
  virtual void reset() = 0;

  // The whole state as a dictionary, or none when the plug-in offers none.
  virtual std::optional<PlistValue> fullState() = 0;
  // False when the state does not belong to this plug-in.
  virtual bool setFullState(const PlistValue& state) = 0;

  // Render thread: `frames` (0 ... maxFrames) of channels() non-interleaved channels. No
  // allocation, no locks. `in` and `out` may be the same buffers.
  void process(const float* const* in, float* const* out, int frames);

 protected:
  virtual bool prepareEffect(double sampleRate, int maxFrames, int channels) = 0;
  virtual bool applyParameter(uint64_t address, float value) = 0;
  virtual void processEffect(const float* const* in, float* const* out, int frames) = 0;

 private:
  std::atomic<bool> bypassed_{false};
  double sampleRate_ = 0;
  int maxFrames_ = 0;
  int channels_ = 0;
  std::mutex observersMutex_;
  std::map<int, Observer> observers_;
  int nextObserver_ = 1;
};
