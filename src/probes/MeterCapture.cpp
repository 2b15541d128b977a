#include "probes/MeterCapture.h"

std::shared_ptr<MeterCapture> MeterCapture::start(OutputMeter& meter, AudioGraph& graph, size_t reserveFrames) {
  auto capture = std::make_shared<MeterCapture>();
  capture->samples.reserve(reserveFrames);
  meter.setCaptureSink([capture](const PcmBuffer& buffer, const AudioTime&) {
    if (buffer.channelCount() == 0) return;
    std::lock_guard guard(capture->lock);
    capture->samples.insert(capture->samples.end(), buffer.channel(0), buffer.channel(0) + buffer.frameLength());
  });
  meter.ensureInstalled();
  std::lock_guard guard(capture->lock);
  capture->anchor = graph.lastOutputRenderTime().sampleTime;
  return capture;
}
