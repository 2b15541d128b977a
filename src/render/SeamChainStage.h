#pragma once
// The seam effect stage of the seamless-loop renderers backed by the loop-seam effect chain:
// while the chain is active, the finished loop's seam goes through its slots at its mix.
#include "fx/SeamFXChain.h"
#include "render/SeamEffectStage.h"

class SeamChainStage final : public SeamEffectStage {
 public:
  explicit SeamChainStage(SeamFXChain& chain) : chain_(chain) {}
  std::string process(const std::string& dryLoop, double fadeSeconds, bool useChain) override;

 private:
  SeamFXChain& chain_;
};
