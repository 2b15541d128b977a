#pragma once
// The loop-seam effect stage that runs after a seamless loop is built. The exporter calls it
// through this interface; the loop-seam effect chain installs its implementation, and until one
// is installed the stage keeps the dry loop. install() and current() may run on any thread.
#include <memory>
#include <string>

class SeamEffectStage {
 public:
  virtual ~SeamEffectStage() = default;
  // The loop with its seam passed through the seam effects, or `dryLoop` itself when no effect
  // applies or the render fails; never throws. `useChain` is false when the loop-seam chain must
  // be left out (slots set for a test still apply). Called only with fadeSeconds > 0, on the
  // export's thread, which the main thread must never wait on.
  virtual std::string process(const std::string& dryLoop, double fadeSeconds, bool useChain) = 0;

  // none restores the dry default.
  static void install(std::shared_ptr<SeamEffectStage> stage);
  static std::shared_ptr<SeamEffectStage> current();
};
