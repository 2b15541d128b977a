#include "probes/MeterCapture.h"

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
