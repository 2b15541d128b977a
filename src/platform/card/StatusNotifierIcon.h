#pragma once
// The card's icon in the desktop's status area, as a StatusNotifierItem (libayatana-appindicator):
// a picture re-set whenever the card's face changes and a menu whose first item opens the card.
// Such an item reports no clicks and no drags, so the card itself is a window (CardWindow).
// Main thread.
#include "platform/draw/Canvas.h"

#include <functional>
#include <memory>
#include <string>

class StatusNotifierIcon {
 public:
  // Whether a status notifier host (a panel that shows such items) runs on the session bus: the
  // answer comes on the main loop (at once without a bus), false when the bus does not answer.
  static void findHost(std::function<void(bool)> answer);

  explicit StatusNotifierIcon(std::function<void()> openCard);
  ~StatusNotifierIcon();
  StatusNotifierIcon(const StatusNotifierIcon&) = delete;
  StatusNotifierIcon& operator=(const StatusNotifierIcon&) = delete;

  void setPicture(const Canvas& picture);
  void setToolTip(const std::string& text);
  void setVisible(bool visible);

  // The toolkit's side; named here so its callbacks can reach it.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};
