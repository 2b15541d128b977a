#include "render/SeamEffectStage.h"

#include <mutex>

namespace {

class DryStage final : public SeamEffectStage {
 public:
  std::string process(const std::string& dryLoop, double, bool) override { return dryLoop; }
};

std::mutex stageLock;
std::shared_ptr<SeamEffectStage> installed;

}  // namespace

void SeamEffectStage::install(std::shared_ptr<SeamEffectStage> stage) {
  std::lock_guard lock(stageLock);
  installed = std::move(stage);
}

std::shared_ptr<SeamEffectStage> SeamEffectStage::current() {
  static const std::shared_ptr<SeamEffectStage> dry = std::make_shared<DryStage>();
  std::lock_guard lock(stageLock);
  return installed ? installed : dry;
}
