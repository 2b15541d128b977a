#include "probes/support/MeterCapture.h"

#include "audio/DebugOutputCapture.h"

std::shared_ptr<MeterCapture> MeterCapture::start(OutputMeter& meter, AudioGraph& graph, size_t reserveFrames) {
  auto capture = std::make_shared<MeterCapture>();
  capture->samples.reserve(reserveFrames);
  // "TAMBRELIX_CAPTURE" records this engine's output through the same tap.
  auto file = DebugOutputCapture::fileSink(graph);
  meter.setCaptureSink([capture, file](const PcmBuffer& buffer, const AudioTime& when) {
    if (file) file(buffer, when);
    if (buffer.channelCount() == 0) return;
    std::lock_guard guard(capture->lock);
    capture->samples.insert(capture->samples.end(), buffer.channel(0), buffer.channel(0) + buffer.frameLength());
  });
  meter.ensureInstalled();
  std::lock_guard guard(capture->lock);
  capture->anchor = graph.lastOutputRenderTime().sampleTime;
  return capture;
}

std::shared_ptr<MeterCapture> MeterCapture::tapMainMixer(AudioGraph& graph, size_t reserveFrames) {
  auto capture = std::make_shared<MeterCapture>();
  capture->samples.reserve(reserveFrames);
  graph.installTap(graph.mainMixerNode(), 0, 1024, [capture](const PcmBuffer& buffer, const AudioTime&) {
    if (buffer.channelCount() == 0) return;
    std::lock_guard guard(capture->lock);
    capture->samples.insert(capture->samples.end(), buffer.channel(0), buffer.channel(0) + buffer.frameLength());
  });
  return capture;
}

int64_t MeterCapture::indexLocked(int64_t rendered) {
  if (anchor && rendered >= *anchor) return rendered - *anchor;
  ++fallbacks;
  return int64_t(samples.size());
}

int64_t MeterCapture::indexNow(const AudioGraph& graph) {
  const int64_t rendered = graph.lastOutputRenderTime().sampleTime;
  std::lock_guard guard(lock);
  return indexLocked(rendered);
}

void MeterCapture::mark(const std::string& name, const AudioGraph& graph) {
  const int64_t rendered = graph.lastOutputRenderTime().sampleTime;
  std::lock_guard guard(lock);
  events.emplace_back(name, indexLocked(rendered));
}

MeterCapture::Recording MeterCapture::recording() {
  std::lock_guard guard(lock);
  return {samples, events, fallbacks};
}
