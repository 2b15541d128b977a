/*
 * Presents a window and arms a one-shot timer that checks whether it came to the front; if not,
 * escalate presents it again and sets the urgency hint. The Guard ties this together: it holds the
 * timer until that fires and then the callback that clears the hint, so finish undoes whichever is
 * pending. runModalInFront wraps a blocking question in this sequence.
 */
#include "shell/AppActivation.h"

#include "platform/queues/Log.h"

namespace AppActivation {

void Guard::finish() {
  if (timer_) timer_->cancel();
  timer_.reset();
  if (attentionRequest_) {
    auto withdraw = std::move(attentionRequest_);
    // A moved-from std::function has an unspecified value, so the member is emptied explicitly; a
    // second finish then withdraws nothing.
    attentionRequest_ = nullptr;
    withdraw();
  }
}

std::shared_ptr<Guard> armEscalation(double delaySeconds, std::function<bool()> isFrontmost,
                                     std::function<void(Guard&)> escalateWith) {
  auto guard = std::make_shared<Guard>();
  // The guard owns the timer, so a strong reference in its callback could keep the guard alive
  // after the caller dropped it.
  std::weak_ptr<Guard> weak = guard;
  guard->timer_ = MainQueue::asyncAfter(
      delaySeconds, [weak, isFrontmost = std::move(isFrontmost), escalateWith = std::move(escalateWith)] {
        auto armed = weak.lock();
        if (!armed) return;
        armed->timer_.reset();
        if (isFrontmost && isFrontmost()) return;
        armed->bounced_ = true;
        if (escalateWith) escalateWith(*armed);
      });
  return guard;
}

std::shared_ptr<Guard> bringToFront(const std::shared_ptr<Window>& window, double attentionDelaySeconds,
                                    const std::string& activationToken) {
  if (window->present) window->present(activationToken);
  std::weak_ptr<Window> weak = window;
  // No way to ask whether the window is active counts as active: nothing to escalate. A window
  // gone meanwhile counts as not: the guard records it, though nothing is raised.
  auto isFrontmost = [weak] {
    auto target = weak.lock();
    return target && (!target->isActive || target->isActive());
  };
  return armEscalation(attentionDelaySeconds, isFrontmost, [weak](Guard& guard) {
    if (auto target = weak.lock()) escalate(*target, guard);
  });
}

void escalate(Window& window, Guard& guard) {
  if (window.present) window.present("");
  if (window.setUrgent) {
    window.setUrgent(true);
    // A copy, since the guard may outlive the window it was raised for.
    auto clear = window.setUrgent;
    guard.attentionRequest_ = [clear] { clear(false); };
  }
  Log::write(
      "TAMBRELIX: kysymys avattiin taustalta eika sovellus aktivoitunut 0,5 s:ssa - LaunchServices-aktivointi + "
      "Dock-pomppu");
}

int runModalInFront(const std::shared_ptr<Window>& window, const std::function<int()>& runModal,
                    double attentionDelaySeconds) {
  auto guard = bringToFront(window, attentionDelaySeconds);
  // Without a question to run the answer is -1.
  const int answer = runModal ? runModal() : -1;
  guard->finish();
  return answer;
}

}  // namespace AppActivation
