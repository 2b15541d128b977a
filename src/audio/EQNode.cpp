#include "audio/EQNode.h"

#include <cstring>

namespace {

class EQKernel : public NodeKernel {
 public:
  EQKernel(uint32_t bands, double rate, uint32_t channels) : unit(bands) { unit.prepare(rate, channels); }
  EQUnit unit;
  uint64_t seenChanges = 0;
};

}  // namespace

EQNode::EQNode(uint32_t numberOfBands) : settingsUnit_(numberOfBands) {}

void EQNode::setBand(uint32_t index, const EQUnitBand& band) {
  std::lock_guard lock(mutex_);
  settingsUnit_.setBand(index, band);
  changed();
}

void EQNode::setBypass(bool bypass) {
  std::lock_guard lock(mutex_);
  settingsUnit_.setBypass(bypass);
  changed();
}

void EQNode::setGlobalGain(float db) {
  std::lock_guard lock(mutex_);
  settingsUnit_.setGlobalGain(db);
  changed();
}

void EQNode::apply(const EQSettings& settings) {
  std::lock_guard lock(mutex_);
  settings.apply(settingsUnit_);
  changed();
}

std::shared_ptr<NodeKernel> EQNode::makeKernel(const AudioFormat&, const AudioFormat& output, uint32_t) {
  return std::make_shared<EQKernel>(settingsUnit_.numberOfBands(), output.sampleRate, output.channelCount);
}

void EQNode::process(const ProcessArgs& args) {
  uint32_t inChannels = 0;
  const float* const* in = args.pullFirstInput(&inChannels);
  for (uint32_t c = 0; c < args.outputChannels; ++c) {
    if (in && c < inChannels)
      std::memcpy(args.output[c], in[c], args.frames * sizeof(float));
    else
      std::memset(args.output[c], 0, args.frames * sizeof(float));
  }
  auto* kernel = static_cast<EQKernel*>(args.kernel);
  if (!kernel) return;
  uint64_t changes = changes_.load(std::memory_order_acquire);
  if (changes != kernel->seenChanges) {
    // Plain atomic loads and stores: the copy is safe against a control thread writing.
    kernel->seenChanges = changes;
    for (uint32_t b = 0; b < settingsUnit_.numberOfBands(); ++b) kernel->unit.setBand(b, settingsUnit_.band(b));
    kernel->unit.setGlobalGain(settingsUnit_.globalGain());
    kernel->unit.setBypass(settingsUnit_.bypass());
  }
  kernel->unit.processInPlace(args.output, args.outputChannels, args.frames);
}
