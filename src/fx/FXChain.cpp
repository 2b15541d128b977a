#include "fx/FXChain.h"

#include <algorithm>
#include <cmath>

FXChain& FXChain::shared() {
  static FXChain chain;
  return chain;
}

AudioFormat FXChain::canonicalFormat(AudioGraph& engine) {
  auto output = engine.outputFormat(engine.outputNode(), 0);
  double rate = output && output->sampleRate > 0 ? output->sampleRate : 44100;
  return AudioFormat::standard(rate, 2);
}

bool FXChain::isAttached(AudioGraph& engine, const std::shared_ptr<AudioNode>& node) const {
  auto nodes = engine.attachedNodes();
  return std::find(nodes.begin(), nodes.end(), node) != nodes.end();
}

void FXChain::applyVolumes() {
  if (dryMixer) dryMixer->setOutputVolume(float(1 - currentWet));
  if (wetMixer) wetMixer->setOutputVolume(float(currentWet));
}

void FXChain::buildSubgraphIfNeeded(AudioGraph& engine) {
  if (fxInputMixer) return;
  auto input = std::make_shared<MixerNode>();
  auto dry = std::make_shared<MixerNode>();
  auto wet = std::make_shared<MixerNode>();
  engine.attach(input);
  engine.attach(dry);
  engine.attach(wet);
  AudioFormat format = canonicalFormat(engine);
  engine.connect(dry, engine.mainMixerNode(), format);
  engine.connect(wet, engine.mainMixerNode(), format);
  dry->setOutputVolume(1);
  wet->setOutputVolume(0);
  fxInputMixer = input;
  dryMixer = dry;
  wetMixer = wet;
  rebuildGraphConnections(engine);
}

void FXChain::connectSource(const std::shared_ptr<AudioNode>& source, AudioGraph& engine, const AudioFormat& format) {
  shared().connectSourceNode(source, engine, format);
}

void FXChain::connectSourceNode(const std::shared_ptr<AudioNode>& source, AudioGraph& engine,
                                const AudioFormat& format) {
  buildSubgraphIfNeeded(engine);
  std::shared_ptr<AudioNode> input = fxInputMixer;
  if (!input) input = engine.mainMixerNode();
  engine.connect(source, input, format);
}

void FXChain::rebuildGraphConnections(AudioGraph& engine) {
  if (!fxInputMixer || !dryMixer || !wetMixer) return;
  AudioFormat format = canonicalFormat(engine);
  for (const auto& unit : units) {
    if (isAttached(engine, unit)) engine.disconnectNodeOutput(unit);
  }
  engine.disconnectNodeOutput(fxInputMixer);
  for (size_t i = 0; i < units.size(); ++i) {
    if (!isAttached(engine, units[i])) engine.attach(units[i]);
    if (i > 0) engine.connect(units[i - 1], units[i], format);
  }
  std::vector<ConnectionPoint> points;
  points.push_back({dryMixer, engine.nextAvailableInputBus(dryMixer)});
  if (units.empty()) {
    points.push_back({wetMixer, engine.nextAvailableInputBus(wetMixer)});
  } else {
    points.push_back({units.front(), 0u});
  }
  engine.connect(fxInputMixer, points, 0, format);
  if (!units.empty()) engine.connect(units.back(), wetMixer, format);
}

void FXChain::reconnectForFormatChange(AudioGraph& engine) {
  if (!dryMixer || !wetMixer) return;
  AudioFormat format = canonicalFormat(engine);
  engine.disconnectNodeOutput(dryMixer);
  engine.disconnectNodeOutput(wetMixer);
  engine.connect(dryMixer, engine.mainMixerNode(), format);
  engine.connect(wetMixer, engine.mainMixerNode(), format);
  rebuildGraphConnections(engine);
  applyVolumes();
}

void FXChain::tickWet(double target) {
  double t = isEngaged ? (std::isnan(target) ? 0.0 : std::clamp(target, 0.0, 1.0)) : 0.0;
  double w = currentWet + (t - currentWet) * 0.35;
  if (std::fabs(w - t) < 0.001) w = t;
  currentWet = w;
  applyVolumes();
}

void FXChain::resetTails(AudioGraph& engine, const std::function<void()>& ensureRunning) {
  if (units.empty()) return;
  bool running = engine.isRunning();
  if (running) {
    if (onGraphWillChange) onGraphWillChange();
    engine.pause();
  }
  // Rewiring gives every unit fresh render state, which drops its tail.
  rebuildGraphConnections(engine);
  if (running && ensureRunning) ensureRunning();
}
