#include "bridge/BridgeAudioServices.h"

#include "audio/AudioEngine.h"
#include "audition/StreamingAudition.h"
#include "bridge/BridgeServices.h"
#include "compose/MixPreviewPlayer.h"
#include "export/ExportRenderCache.h"
#include "fx/FXChain.h"
#include "fx/SeamFXChain.h"

BridgeAudioServices::BridgeAudioServices(const BridgeServices& services) : services_(services) {}

BridgeAudioServices::~BridgeAudioServices() = default;

AudioEngine& BridgeAudioServices::engine() const {
  if (services_.audioEngine) return services_.audioEngine();
  std::call_once(engineOnce_, [this] { engine_ = std::make_unique<AudioEngine>(); });
  return *engine_;
}

FXChain& BridgeAudioServices::fxChain() const {
  if (services_.fxChain) return services_.fxChain();
  std::call_once(fxChainOnce_, [this] {
    fxChain_ = std::make_unique<FXChain>();
    if (!services_.audioEngine) fxChain_->attachTo(engine());
  });
  return *fxChain_;
}

SeamFXChain& BridgeAudioServices::seamFxChain() const {
  if (services_.seamFxChain) return *services_.seamFxChain;
  std::call_once(seamOnce_, [this] { seamFxChain_ = std::make_unique<SeamFXChain>(); });
  return *seamFxChain_;
}

MixPreviewPlayer& BridgeAudioServices::mixPreview() const {
  if (services_.mixPreview) return services_.mixPreview();
  std::call_once(mixOnce_, [this] { mixPreview_ = MixPreviewPlayer::onEngine(engine()); });
  return *mixPreview_;
}

std::shared_ptr<ExportRenderCache> BridgeAudioServices::exportRenderCache() const {
  if (services_.exportRenderCache) return services_.exportRenderCache;
  std::call_once(cacheOnce_, [this] { exportRenderCache_ = std::make_shared<ExportRenderCache>(); });
  return exportRenderCache_;
}

StreamingAudition& BridgeAudioServices::streamingAudition() const {
  if (services_.streamingAudition) return *services_.streamingAudition;
  std::call_once(streamingOnce_, [this] { streamingAudition_ = std::make_unique<StreamingAudition>(); });
  return *streamingAudition_;
}
