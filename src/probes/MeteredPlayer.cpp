#include "probes/MeteredPlayer.h"

#include "probes/support/ProbeSupport.h"

namespace {

AudioGraph& runningEngine(AudioEngine& engine) {
  engine.ensureEngineRunning();
  return engine.sharedEngine();
}

}  // namespace

MeteredPlayer::MeteredPlayer(AudioEngine& engine, size_t reserveFrames)
    : graph(runningEngine(engine)),
      meter([&engine]() -> AudioGraph& { return engine.sharedEngine(); }),
      capture(MeterCapture::start(meter, graph, reserveFrames)),
      rate(graph.outputFormat(graph.mainMixerNode()).value_or(AudioFormat::standard(48000, 2)).sampleRate),
      player(engine) {}

bool MeteredPlayer::load(const std::string& path) {
  if (player.load(path, false)) return true;
  ProbeSupport::line("VIRHE: ei auennut");
  meter.setCaptureSink(nullptr);
  return false;
}
