#include "render/SeamChainStage.h"

std::string SeamChainStage::process(const std::string& dryLoop, double fadeSeconds, bool useChain) {
  if (!useChain) return dryLoop;
  return chain_.renderSeam(dryLoop, fadeSeconds);
}
