#pragma once
// Brings the main window to the front and, when a question was raised while the application
// stayed in the background, asks the desktop for the user's attention until it is answered.
// Main thread only; the escalation timer also fires inside modal dialogs' loops.
#include "platform/queues/MainQueue.h"

#include <functional>
#include <memory>
#include <string>

namespace AppActivation {

// The window as the activation needs it; every member may be left empty.
struct Window {
  std::function<void(const std::string& activationToken)> present;
  std::function<bool()> isActive;
  std::function<void(bool urgent)> setUrgent;
};

// One armed escalation.
class Guard {
 public:
  // Disarms: the timer never fires and a pending attention request is withdrawn.
  void finish();
  bool bounced() const { return bounced_; }

 private:
  friend std::shared_ptr<Guard> armEscalation(double, std::function<bool()>, std::function<void(Guard&)>);
  friend void escalate(Window&, Guard&);
  MainQueue::Handle timer_;
  std::function<void()> attentionRequest_;
  bool bounced_ = false;
};

// After delaySeconds: when isFrontmost answers false, the guard is marked bounced and escalate
// runs with it. A guard dropped before then never escalates.
std::shared_ptr<Guard> armEscalation(double delaySeconds, std::function<bool()> isFrontmost,
                                     std::function<void(Guard&)> escalate);
// Presents the window, then watches whether it really became active.
std::shared_ptr<Guard> bringToFront(const std::shared_ptr<Window>& window, double attentionDelaySeconds,
                                    const std::string& activationToken = "");
// Presents the window again and keeps the urgency hint set until the guard finishes.
void escalate(Window& window, Guard& guard);

inline constexpr double attentionDelay = 0.5;

// Runs a modal question (runModal) in front: its window comes forward and, while the question
// waits in the background, asks for attention until it is answered. The answer passes through.
int runModalInFront(const std::shared_ptr<Window>& window, const std::function<int()>& runModal,
                    double attentionDelaySeconds = attentionDelay);

}  // namespace AppActivation
