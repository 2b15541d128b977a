/*
 * Draws a card of four rows (fade in, fade out, FX tail, copy) and turns mouse input on them into
 * calls to the owner. The owner holds the values; the view keeps only the state of the gesture,
 * the hover and the text being edited, and locks its weak pointer anew for each use. A press
 * records the row and the drag target, dragging steps the fade, and a release without a drag acts
 * as a click. A double-click on a fade's value opens the editor, and endEdit() passes the typed
 * text on.
 */
#include "menubar/CardPanelView.h"

#include "menubar/CardRules.h"
#include "menubar/StatusItemController.h"
#include "platform/draw/Canvas.h"

#include <cmath>
#include <cstdio>

namespace {

using Color = Canvas::Color;
using Palette = StatusItemController::PanelPalette;

// A negative alpha keeps the palette's own; any other value replaces it.
Color color(const Palette::Color& c, double alpha = -1) { return {c[0], c[1], c[2], alpha < 0 ? c[3] : alpha}; }

const char* whichOf(int row) { return row == 0 ? "in" : "out"; }

std::string formatted(const char* format, double value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The view's coordinates (y downwards) on a canvas whose y runs upwards.
struct Flip {
  const Canvas& canvas;
  double height;
  double y(double viewY) const { return height - viewY; }
};

// The FX tail symbol in a 14 x 14 square whose top left is (x, top): a bar and two curves
// ringing out, the second one fainter.
void drawTailIcon(Canvas& canvas, const Flip& flip, double x, double top, const Color& tint) {
  // The shape is laid out on a 24-unit grid, which this scales to the 14-point square.
  const double u = 14.0 / 24;
  auto px = [&](double ux) { return x + ux * u; };
  auto py = [&](double uy) { return flip.y(top + uy * u); };
  // The rectangle starts at its lower edge, since the canvas runs upwards: 4.5 from the top plus
  // the height of 15.
  canvas.roundedRect(px(3.6), py(4.5 + 15), 2.4 * u, 15 * u, 1.2 * u);
  canvas.fill(tint);
  canvas.moveTo(px(8.4), py(6.2));
  canvas.curveTo(px(10.6), py(13.4), px(15.4), py(17.4), px(21), py(18.3));
  canvas.stroke(tint, 2.1 * u, Canvas::Cap::round);
  canvas.moveTo(px(8.4), py(10.6));
  canvas.curveTo(px(10.2), py(14.8), px(13.4), py(16.9), px(16.8), py(17.6));
  canvas.stroke(tint.withAlpha(tint.alpha * 0.5), 1.5 * u, Canvas::Cap::round);
}

// "checkmark" and "doc.on.doc" at 11 points, centred on (cx, cy) in view coordinates.
void drawSymbol(Canvas& canvas, const Flip& flip, bool checkmark, double cx, double cy, const Color& tint) {
  if (checkmark) {
    canvas.moveTo(cx - 4.2, flip.y(cy + 0.2));
    canvas.lineTo(cx - 1.2, flip.y(cy + 3.4));
    canvas.lineTo(cx + 4.4, flip.y(cy - 3.8));
    canvas.stroke(tint, 1.4, Canvas::Cap::round, true);
    return;
  }
  canvas.roundedRect(cx - 4.5, flip.y(cy + 1.5), 6.5, 7.5, 1.4);
  canvas.stroke(tint, 1.1);
  canvas.moveTo(cx - 2, flip.y(cy - 3.5));
  canvas.lineTo(cx - 2, flip.y(cy - 5));
  canvas.lineTo(cx + 4.5, flip.y(cy - 5));
  canvas.lineTo(cx + 4.5, flip.y(cy + 2.5));
  canvas.lineTo(cx + 3, flip.y(cy + 2.5));
  canvas.stroke(tint, 1.1);
}

}  // namespace

CardPanelView::CardPanelView(std::weak_ptr<StatusItemController> owner) : owner_(std::move(owner)) {}

CardPanelView::Rect CardPanelView::row(int index) const {
  double top = attachedTop ? topInset : pad;
  return {contentX + pad, top + rowH * index, contentW() - 2 * pad, rowH};
}

std::optional<int> CardPanelView::rowAt(double x, double y) const {
  for (int i = 0; i < rows; ++i)
    if (row(i).contains(x, y)) return i;
  return std::nullopt;
}

// Only the two fade rows have a value area. It begins switchWidth from the row's left edge; what
// lies before it is the on/off switch.
std::optional<std::string> CardPanelView::valueAreaAt(double x, double y) const {
  auto index = rowAt(x, y);
  if (!index || *index > 1 || x < row(*index).x + switchWidth) return std::nullopt;
  return whichOf(*index);
}

std::string CardPanelView::toolTip(int userData) {
  switch (userData) {
    case 1:
      return "Fade in of the whole exported clip \u2014 click the value or drag; click \u25e2 for on/off";
    case 2:
      return "Fade out of the whole exported clip \u2014 click the value or drag; click \u25e3 for on/off";
    case 3:
      return "FX tail \u2014 let reverb and delay ring out in exports (not on loops: a loop's tail wraps around to "
             "its start)";
    case 4:
      return "Copy clip to clipboard";
    default:
      return "";
  }
}

void CardPanelView::redraw() const {
  if (needsDisplay) needsDisplay();
}

void CardPanelView::draw(Canvas& canvas) const {
  auto owner = owner_.lock();
  if (!owner) return;
  Palette palette = owner->panelPalette();
  Flip flip{canvas, height};
  double w = contentW();
  // Inset by half a point, so that a 1-point stroke stays within the card's edges.
  double left = contentX + 0.5, right = contentX + w - 0.5;
  if (attachedTop) {
    // Open along the top: the card hangs from the chip.
    double bottom = flip.y(height);
    auto outline = [&] {
      canvas.moveTo(left, flip.y(0));
      canvas.lineTo(left, bottom + 2.5);
      canvas.curveTo(left, bottom + 1.4, left + 0.9, bottom + 0.5, left + 2, bottom + 0.5);
      canvas.lineTo(right - 2, bottom + 0.5);
      canvas.curveTo(right - 0.9, bottom + 0.5, right, bottom + 1.4, right, bottom + 2.5);
      canvas.lineTo(right, flip.y(0));
    };
    outline();
    canvas.closePath();
    canvas.fill(color(palette.fill));
    // Traced again without closePath(), so that the border leaves the top edge open while the fill
    // covers the whole shape.
    outline();
    canvas.stroke(color(palette.border), 1);
    canvas.rect(contentX + 10, flip.y(8), w - 20, 1);
    canvas.fill(color(palette.ink, palette.ink[3] * 0.22));
  } else {
    canvas.roundedRect(left, 0.5, right - left, height - 1, 2);
    canvas.fill(color(palette.fill));
    canvas.roundedRect(left, 0.5, right - left, height - 1, 2);
    canvas.stroke(color(palette.border), 1);
  }
  drawFadeRow(canvas, row(0), "in");
  drawFadeRow(canvas, row(1), "out");

  const Canvas::Font label{10.5, 500, false, true};
  Rect tail = row(2);
  drawTile(canvas, tail, true);
  bool on = owner->fxTailOn();
  Color symbol = on ? color(palette.value) : color(palette.ink, palette.ink[3] * 0.45);
  // Centred 8.5 from the row's left edge and on its middle: 7 is half the icon's size.
  drawTailIcon(canvas, flip, tail.x + 8.5 - 7, tail.y + tail.height / 2 - 7, symbol);
  std::string text = on ? "On" : "Off";
  auto size = canvas.measure(text, label);
  // Half the capital height below the row's middle, which centres the capitals on it.
  double baseline = flip.y(tail.y + tail.height / 2) - canvas.capHeight(label) / 2;
  canvas.drawText(text, tail.x + tail.width - 3.9 - size.width, baseline, label,
                  on ? color(palette.value) : color(palette.ink, palette.ink[3] * 0.4));

  Rect copy = row(3);
  bool hasPlan = owner->card().hasPlan;
  // Without a plan the tile is disabled: it shows neither hover nor press, and the symbol is
  // dimmed.
  drawTile(canvas, copy, hasPlan);
  auto copiedAt = owner->copiedAt();
  // The checkmark stands in for the copy symbol until 1.2 has passed on the owner's clock; the
  // change shows at the next draw.
  bool copied = copiedAt && owner->now() - *copiedAt < 1.2;
  Color tint = copied ? color(palette.value) : color(palette.ink, palette.ink[3] * (hasPlan ? 0.9 : 0.3));
  drawSymbol(canvas, flip, copied, copy.x + 8.5, copy.y + copy.height / 2, tint);
}

void CardPanelView::drawTile(Canvas& canvas, const Rect& r, bool enabled) const {
  if (!enabled) return;
  auto owner = owner_.lock();
  if (!owner) return;
  Palette palette = owner->panelPalette();
  // Finds the row's index from a point just inside its corner, away from the edge shared with the
  // row above.
  auto index = rowAt(r.x + 1, r.y + 1);
  // While a row is pressed no row shows hover. The hover tint spans the card inside its border,
  // the press tint the row alone.
  if (hoverRow_ && !pressedRow_ && index == hoverRow_) {
    canvas.rect(contentX + 1, height - r.y - r.height, contentW() - 2, r.height);
    canvas.fill(color(palette.value, 0.14));
  }
  if (pressedRow_ && index == pressedRow_) {
    canvas.rect(r.x, height - r.y - r.height, r.width, r.height);
    canvas.fill(color(palette.press));
  }
}

void CardPanelView::drawFadeRow(Canvas& canvas, const Rect& r, const std::string& which) const {
  auto owner = owner_.lock();
  if (!owner) return;
  Palette palette = owner->panelPalette();
  Flip flip{canvas, height};
  double v = owner->fadeLength(which);
  drawTile(canvas, r, true);
  double a = r.x + 3.5, m = r.y + r.height / 2;
  // A right triangle, rising from left to right for a fade in and falling for a fade out.
  if (which == "in") {
    canvas.moveTo(a, flip.y(m + 5));
    canvas.lineTo(a + 10, flip.y(m - 5));
    canvas.lineTo(a + 10, flip.y(m + 5));
  } else {
    canvas.moveTo(a, flip.y(m - 5));
    canvas.lineTo(a + 10, flip.y(m + 5));
    canvas.lineTo(a, flip.y(m + 5));
  }
  canvas.closePath();
  canvas.fill(color(palette.ink, v > 0 ? palette.ink[3] : palette.ink[3] * 0.35));
  // The open editor covers the value, so no text is drawn beneath it.
  if (editWhich_ == which) return;
  std::string text = v > 0 ? formatted("%.1fs", v) : "Off";
  Canvas::Font font{10.5, 500, false, true};
  // The text has the row's width less 21.4 (17.5 on the left for the triangle, 3.9 on the right);
  // a wider one is set in the smaller size.
  if (canvas.measure(text, font).width > r.x + r.width - 3.9 - (a + 14)) font.size = 9;
  double textWidth = canvas.measure(text, font).width;
  double baseline = flip.y(m) - canvas.capHeight(font) / 2;
  canvas.drawText(text, r.x + r.width - 3.9 - textWidth, baseline, font,
                  v > 0 ? color(palette.value) : color(palette.ink, palette.ink[3] * 0.4));
}

// A double-click arrives as press, release, press, release. The first release steps the value and
// the second press undoes that step before it opens the editor.
void CardPanelView::mouseDown(double x, double y, double windowY, int clickCount) {
  if (clickCount == 2) {
    if (auto which = valueAreaAt(x, y)) {
      auto owner = owner_.lock();
      auto before = valueBeforeClick_.find(*which);
      // The first click of the double-click changed the value: it goes back first.
      if (owner && before != valueBeforeClick_.end()) owner->setFade(*which, before->second);
      beginEdit(*which);
      // The release still to come would otherwise count as a click and step the value again.
      skipMouseUp_ = true;
      return;
    }
  }
  // A press while the editor is open applies the typed text first.
  if (isEditing()) endEdit(true);
  pressedRow_ = rowAt(x, y);
  redraw();
  lastY_ = windowY;
  dragAccum_ = 0;
  dragged_ = false;
  // Empty on the switch and on the two lower rows, where dragging then does nothing.
  dragWhich_ = valueAreaAt(x, y);
}

void CardPanelView::mouseDragged(double windowY, double deltaY) {
  if (!dragWhich_) return;
  dragAccum_ += windowY - lastY_;
  lastY_ = windowY;
  // Fast movement takes larger steps: a deltaY of 20 gives 5, while one of 12 or less gives 1.
  int steps = std::abs(deltaY) > 12 ? int(std::abs(deltaY) * 0.25) : 1;
  auto owner = owner_.lock();
  // Each 4 units of travel make one stepFade() call and the rest is carried over: 10 makes two
  // calls and leaves 2 for the next event.
  while (std::abs(dragAccum_) >= 4) {
    dragged_ = true;
    if (owner) owner->stepFade(*dragWhich_, dragAccum_ > 0 ? 1 : -1, steps);
    dragAccum_ += dragAccum_ > 0 ? -4 : 4;
    redraw();
  }
}

void CardPanelView::mouseUp(double x, double y, bool option) {
  if (skipMouseUp_) {
    skipMouseUp_ = false;
    pressedRow_.reset();
    redraw();
    return;
  }
  if (pressedRow_) {
    if (after) {
      // The press stays visible a moment, unless the view is gone by then.
      std::weak_ptr<bool> alive = alive_;
      after(0.08, [this, alive] {
        if (alive.expired()) return;
        pressedRow_.reset();
        redraw();
      });
    } else {
      pressedRow_.reset();
    }
  }
  // The drag has already changed the value, so its release must not count as a click. The press
  // highlight is dealt with before this, as it has to end after a drag too.
  if (dragged_) return;
  auto owner = owner_.lock();
  if (!owner) return;
  auto index = rowAt(x, y);
  if (!index) return;
  if (*index <= 1) {
    std::string which = whichOf(*index);
    // Kept before the click changes anything: mouseDown() restores it if a second click follows.
    valueBeforeClick_[which] = owner->fadeLength(which);
    if (x < row(*index).x + switchWidth)
      owner->toggleFade(which);
    else
      owner->stepFade(which, option ? -1 : 1, 1);
    redraw();
  } else if (*index == 2) {
    owner->panelToggleTail();
  } else if (owner->card().hasPlan) {
    owner->panelCopy();
  }
}

void CardPanelView::scrollWheel(double x, double y, double deltaY) {
  auto index = rowAt(x, y);
  if (!index || *index > 1 || std::abs(deltaY) <= 0.5) return;
  auto owner = owner_.lock();
  if (!owner) return;
  // One step per 3 of deltaY and never less than one: 2 gives 1, 10 gives 3.
  owner->stepFade(whichOf(*index), deltaY > 0 ? 1 : -1, std::max(1, int(std::abs(deltaY) / 3)));
  redraw();
}

void CardPanelView::mouseMoved(double x, double y) {
  auto index = rowAt(x, y);
  // Moving within one row, or outside all of them, changes nothing and costs no redraw.
  if (index == hoverRow_) return;
  hoverRow_ = index;
  redraw();
}

void CardPanelView::mouseExited() {
  if (!hoverRow_) return;
  hoverRow_.reset();
  redraw();
}

void CardPanelView::beginEdit(const std::string& which) {
  auto owner = owner_.lock();
  if (!owner || !openEditor) return;
  // Applied before fadeLength() is read below, so that the new editor starts from the value just
  // typed.
  endEdit(true);
  Rect r = row(which == "in" ? 0 : 1);
  double v = owner->fadeLength(which);
  editWhich_ = which;
  // A fade that is off opens as an empty field instead of "0.0".
  editText_ = v > 0 ? formatted("%.1f", v) : "";
  openEditor({r.x + 20, r.y + 3, r.width - 22, r.height - 6}, editText_);
}

void CardPanelView::endEdit(bool apply) {
  if (!editWhich_) return;
  std::string which = *editWhich_;
  // Cleared before the callbacks run, so that an endEdit() called from closeEditor returns at
  // once.
  editWhich_.reset();
  if (apply) {
    auto owner = owner_.lock();
    auto value = CardRules::typedFade(editText_);
    // Text that typedFade() gives no value for leaves the fade as it was; the editor closes all
    // the same.
    if (owner && value) owner->setFade(which, *value);
  }
  if (closeEditor) closeEditor();
  redraw();
}
