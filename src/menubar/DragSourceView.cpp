/*
 * Turns presses and moves on the card into a file drag, asking the controller for the file and the
 * host to carry it. A press starts preparation, and a move past the threshold hands over the file
 * once there is one. The press point doubles as the state: while it is set, a drag may still
 * start. Without a live controller, presses and moves start nothing.
 */
#include "menubar/DragSourceView.h"

#include "menubar/StatusItemController.h"
#include "platform/draw/Canvas.h"

#include <cmath>
#include <vector>

DragSourceView::DragSourceView(std::weak_ptr<StatusItemController> controller, std::shared_ptr<StatusItemHost> host)
    : controller_(std::move(controller)), host_(std::move(host)) {}

void DragSourceView::mouseDown(double x, double y, bool control) {
  if (control) {
    // Remembered so that the matching release neither changes the pressed look nor cancels pending
    // work.
    ignoringClick_ = true;
    return;
  }
  pressedAt_ = {x, y};
  auto controller = controller_.lock();
  if (!controller) return;
  controller->setPressed(true);
  controller->prepareForPossibleDrag();
}

void DragSourceView::mouseDragged(double x, double y) {
  if (!pressedAt_) return;
  // Either axis alone must exceed the threshold; a move of exactly that distance is still a click.
  if (!(std::abs(x - pressedAt_->first) > threshold || std::abs(y - pressedAt_->second) > threshold)) return;
  auto controller = controller_.lock();
  auto file = controller ? controller->fileForDrag() : std::nullopt;
  if (!file) return;  // still pending: a later move, or the finished render, starts it
  // Cleared before the drag begins, so further moves of the same press cannot start a second one.
  pressedAt_.reset();
  controller->setPressed(false);
  beginDrag(*file);
}

void DragSourceView::mouseUp() {
  if (ignoringClick_) {
    ignoringClick_ = false;
    return;
  }
  pressedAt_.reset();
  auto controller = controller_.lock();
  if (!controller) return;
  controller->setPressed(false);
  controller->cancelPending();
}

void DragSourceView::mouseEntered() {
  if (auto controller = controller_.lock()) controller->cardHover(true);
}

void DragSourceView::mouseExited() {
  if (auto controller = controller_.lock()) controller->cardHover(false);
}

void DragSourceView::dragEnded(bool accepted) {
  auto controller = controller_.lock();
  if (accepted && controller) controller->pageScript("window.onExportDragDone && window.onExportDragDone()");
}

bool DragSourceView::beginDrag(const std::string& file) {
  auto controller = controller_.lock();
  std::vector<std::string> files;
  // The lead-in, when there is one, goes ahead of the main file in the list.
  if (controller)
    if (auto lead = controller->leadInForDrag()) files.push_back(*lead);
  files.push_back(file);
  if (controller) controller->markHandedOut(files);
  MenuBarCard::State chip = controller ? controller->dragChipImage() : MenuBarCard::State{};
  return host_->beginDrag(files, chip);
}

void DragSourceView::drawChip(Canvas& canvas, const MenuBarCard::State& card) {
  canvas.roundedRect(1, 1, chipWidth - 2, chipHeight - 2, 9);
  canvas.fill({0.07, 0.07, 0.1, 0.96});
  canvas.roundedRect(1, 1, chipWidth - 2, chipHeight - 2, 9);
  canvas.stroke({0.66, 0.71, 0.91, 1}, 1.5);
  canvas.save();
  // Moves the card inside the chip's border; save and restore keep the shift from later drawing.
  canvas.translate(8, 8);
  MenuBarCard::draw(canvas, card, false);
  canvas.restore();
}
