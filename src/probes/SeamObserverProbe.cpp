#include "probes/SeamObserverProbe.h"

#include <mutex>

#include "fx/FXOfflineRenderer.h"
#include "fx/SeamFX.h"
#include "platform/queues/MainQueue.h"
#include "probes/support/ProbeSupport.h"
#include "state/AudioFileOpener.h"

namespace SeamObserverProbe {

int run(const std::string& path) {
  const std::pair<const char*, const char*> effects[] = {{"AUDistortion", "61756678.64697374.6170706c"},
                                                         {"AUDelay", "61756678.64656c79.6170706c"},
                                                         {"AUMatrixReverb", "61756678.6d726576.6170706c"}};
  for (auto [name, identifier] : effects) {
    std::shared_ptr<PluginInstance> unit;
    try {
      unit = FXOfflineRenderer::instantiateSynchronously({identifier, std::nullopt, false, nullptr});
    } catch (const std::exception&) {
      continue;
    }
    struct Counts {
      std::mutex mutex;
      int total = 0;
      int adjustable = 0;
    };
    auto counts = std::make_shared<Counts>();
    PluginInstance* raw = unit.get();
    int token = unit->addParameterObserver([counts, raw](uint64_t address, float) {
      std::lock_guard lock(counts->mutex);
      ++counts->total;
      auto parameter = raw->parameter(address);
      if (parameter && (parameter->flags & PluginParameter::flagWritable) &&
          !(parameter->flags & PluginParameter::flagMeterReadOnly))
        ++counts->adjustable;
    });
    int64_t fade = 4800;
    try {
      fade = int64_t(0.1 * AudioFileOpener::open(path)->processingFormat().sampleRate);
    } catch (const std::exception&) {
    }
    try {
      SeamFX::render(path, fade, {{identifier, std::nullopt, false, unit}}, 1.0f);
    } catch (const std::exception&) {
    }
    MainQueue::runFor(0.5);
    unit->removeParameterObserver(token);
    std::lock_guard lock(counts->mutex);
    ProbeSupport::line(std::string(name) + ": ilmoituksia renderin aikana " + std::to_string(counts->total) +
                       ", joista saadettavia " + std::to_string(counts->adjustable));
  }
  return 0;
}

}  // namespace SeamObserverProbe
