#pragma once
// The card panel's one view: four 22-point rows (fade in, fade out, FX tail, copy) drawn onto a
// canvas, and the clicks, drags, scrolling and inline editing that turn into the status item
// controller's fade, tail and copy actions. Coordinates are the view's, origin top left, y
// downwards. The window around it (Linux: a GTK popup) feeds it events. Main thread.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class Canvas;
class StatusItemController;

class CardPanelView {
 public:
  struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool contains(double px, double py) const { return px >= x && px < x + width && py >= y && py < y + height; }
  };
  static constexpr double pad = 4;
  static constexpr double rowH = 22;
  static constexpr double topInset = 10;
  static constexpr int rows = 4;
  static constexpr double switchWidth = 22;

  explicit CardPanelView(std::weak_ptr<StatusItemController> owner);
  CardPanelView(const CardPanelView&) = delete;
  CardPanelView& operator=(const CardPanelView&) = delete;

  // Set by the controller.
  bool attachedTop = true;
  double contentX = 0;
  std::optional<double> contentWidth;
  double width = 96, height = 102;

  // Asked of the window: redraw, run work later, open or close the inline editor (its frame
  // and first text).
  std::function<void()> needsDisplay;
  std::function<void(double seconds, std::function<void()>)> after;
  std::function<void(const Rect& frame, const std::string& text)> openEditor;
  std::function<void()> closeEditor;

  Rect row(int index) const;
  std::optional<int> rowAt(double x, double y) const;
  static std::string toolTip(int userData);

  void draw(Canvas& canvas) const;

  // windowY grows upwards, as the window reports it; deltaY is the event's own vertical move.
  void mouseDown(double x, double y, double windowY, int clickCount);
  void mouseDragged(double windowY, double deltaY);
  void mouseUp(double x, double y, bool option);
  void scrollWheel(double x, double y, double deltaY);
  void mouseMoved(double x, double y);
  void mouseExited();

  void beginEdit(const std::string& which);
  // The editor's text as typed so far (the window keeps it up to date).
  void setEditText(const std::string& text) { editText_ = text; }
  // Return or focus loss apply the text; Escape does not.
  void endEdit(bool apply);
  bool isEditing() const { return editWhich_.has_value(); }

  std::optional<int> pressedRow() const { return pressedRow_; }
  std::optional<int> hoverRow() const { return hoverRow_; }
  double dragAccum() const { return dragAccum_; }

 private:
  double contentW() const { return contentWidth.value_or(width); }
  // "in" or "out" for a point in a fade row's value area.
  std::optional<std::string> valueAreaAt(double x, double y) const;
  void redraw() const;
  void drawFadeRow(Canvas& canvas, const Rect& r, const std::string& which) const;
  void drawTile(Canvas& canvas, const Rect& r, bool enabled) const;

  std::weak_ptr<StatusItemController> owner_;
  std::optional<int> pressedRow_, hoverRow_;
  std::optional<std::string> editWhich_;
  std::string editText_;
  std::map<std::string, double> valueBeforeClick_;
  bool skipMouseUp_ = false;
  std::optional<std::string> dragWhich_;
  double dragAccum_ = 0;
  double lastY_ = 0;
  bool dragged_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
