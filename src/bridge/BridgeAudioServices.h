#pragma once
// The bridge's audio pieces: the application's where the services give them, else the bridge's
// own (tests, probes, benchmarks), each made on first use from any thread and gone with the
// bridge. An own live chain is lent to an own engine, as the application lends its chain to its
// engine.
#include <memory>
#include <mutex>

struct BridgeServices;
class AudioEngine;
class ExportRenderCache;
class FXChain;
class MixPreviewPlayer;
class SeamFXChain;
class StreamingAudition;

class BridgeAudioServices {
 public:
  explicit BridgeAudioServices(const BridgeServices& services);
  ~BridgeAudioServices();
  BridgeAudioServices(const BridgeAudioServices&) = delete;
  BridgeAudioServices& operator=(const BridgeAudioServices&) = delete;

  AudioEngine& engine() const;
  FXChain& fxChain() const;
  SeamFXChain& seamFxChain() const;
  MixPreviewPlayer& mixPreview() const;
  std::shared_ptr<ExportRenderCache> exportRenderCache() const;
  StreamingAudition& streamingAudition() const;

 private:
  const BridgeServices& services_;
  mutable std::once_flag engineOnce_, fxChainOnce_, seamOnce_, mixOnce_, cacheOnce_, streamingOnce_;
  // In this order, so what plays on the engine goes before it.
  mutable std::unique_ptr<AudioEngine> engine_;
  mutable std::unique_ptr<FXChain> fxChain_;
  mutable std::unique_ptr<SeamFXChain> seamFxChain_;
  mutable std::unique_ptr<MixPreviewPlayer> mixPreview_;
  mutable std::shared_ptr<ExportRenderCache> exportRenderCache_;
  mutable std::unique_ptr<StreamingAudition> streamingAudition_;
};
