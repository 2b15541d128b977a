#include "probes/ProbeAudio.h"

#include "audio/AudioEngine.h"
#include "audio/OutputMeter.h"
#include "audition/StreamingAudition.h"
#include "export/ExportRenderCache.h"
#include "fx/FXChain.h"
#include "platform/ui/FXEditorWindowController.h"

namespace ProbeAudio {

// Never released: the engine and the plug-ins outlive everything that may still reach them at exit.
AudioEngine& engine() {
  static AudioEngine* made = [] {
    auto* e = new AudioEngine();
    e->recordCaptureThrough(meter());
    return e;
  }();
  return *made;
}

OutputMeter& meter() {
  static OutputMeter* made = new OutputMeter([]() -> AudioGraph& { return engine().sharedEngine(); });
  return *made;
}

FXChain& fxChain() {
  static FXChain* made = [] {
    auto* chain = new FXChain();
    chain->onUnitsReplaced = [] { FXEditorWindowController::shared().remapForChainChange(false, {}); };
    chain->attachTo(engine());
    return chain;
  }();
  return *made;
}

StreamingAudition& streaming() {
  static StreamingAudition made;
  return made;
}

ExportRenderCache& renderCache() {
  static ExportRenderCache made;
  return made;
}

PreviewPlayer player() { return PreviewPlayer(engine(), fxChain(), streaming()); }

}  // namespace ProbeAudio
