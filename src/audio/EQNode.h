#pragma once
// EQ node of the engine: with 0 bands a gain stage, with 6 bands the six-band EQ, both through
// EQUnit so live and offline renders match. Settings are made on a control thread on the
// node's own unit and copied into the render-side unit at the start of the next block;
// process() runs on the render thread.
#include "audio/EQSettings.h"
#include "platform/dsp/EQUnit.h"
#include "platform/graph/AudioNode.h"

#include <atomic>
#include <mutex>

class EQNode : public AudioNode {
 public:
  explicit EQNode(uint32_t numberOfBands);

  uint32_t numberOfBands() const { return settingsUnit_.numberOfBands(); }
  EQUnitBand band(uint32_t index) const { return settingsUnit_.band(index); }
  bool bypass() const { return settingsUnit_.bypass(); }
  float globalGain() const { return settingsUnit_.globalGain(); }

  void setBand(uint32_t index, const EQUnitBand& band);
  void setBypass(bool bypass);
  void setGlobalGain(float db);
  // EQSettings::apply on the node's bands and bypass.
  void apply(const EQSettings& settings);

  std::shared_ptr<NodeKernel> makeKernel(const AudioFormat& input, const AudioFormat& output,
                                         uint32_t maxFrames) override;
  void process(const ProcessArgs& args) override;

 private:
  void changed() { changes_.fetch_add(1, std::memory_order_release); }

  std::mutex mutex_;     // control threads take turns on the settings unit
  EQUnit settingsUnit_;  // never processes: holds the values
  std::atomic<uint64_t> changes_{1};
};
