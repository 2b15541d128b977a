#pragma once
// The press-and-drag handling of the card: a press (not a control-click) dims the card and
// starts preparing the export; moving more than 4 points on one axis with the button held drags
// the file out once it exists; a release without a drag cancels the wish. Also draws the chip
// that follows the pointer. Main thread.
#include "menubar/MenuBarCard.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

class Canvas;
class StatusItemController;
class StatusItemHost;

class DragSourceView {
 public:
  static constexpr double threshold = 4;
  // The chip: the card plus 8 points on every side.
  static constexpr double chipWidth = MenuBarCard::width + 16;
  static constexpr double chipHeight = MenuBarCard::height + 16;

  DragSourceView(std::weak_ptr<StatusItemController> controller, std::shared_ptr<StatusItemHost> host);

  // Positions in the card's own points.
  void mouseDown(double x, double y, bool control);
  void mouseDragged(double x, double y);
  void mouseUp();
  void mouseEntered();
  void mouseExited();
  // The drag ended; accepted when it was dropped somewhere that took it.
  void dragEnded(bool accepted);

  // Starts the drag of the file (after the lead-in file, if any); every dragged file is kept
  // by the render cache. False when the desktop started none.
  bool beginDrag(const std::string& file);
  // The controller started the drag itself: the press is over.
  void clearPress() { pressedAt_.reset(); }
  bool isPressed() const { return pressedAt_.has_value(); }

  // The chip image: the card on a dark rounded tile, in a 50 x 38 point space.
  static void drawChip(Canvas& canvas, const MenuBarCard::State& card);

 private:
  std::weak_ptr<StatusItemController> controller_;
  std::shared_ptr<StatusItemHost> host_;
  std::optional<std::pair<double, double>> pressedAt_;
  bool ignoringClick_ = false;
};
