#pragma once
// A small undecorated window that floats above the others without taking the focus, painted
// from a canvas and reporting the pointer: the menu-bar card where no status area can hold it,
// and the card's panel. It can start a copy-only file drag ("text/uri-list") with a painted
// drag image. Sizes and positions are in points; the window paints at `scale` pixels per point.
// Main thread.
#include "platform/draw/Canvas.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class CardWindow {
 public:
  struct Handlers {
    std::function<void(Canvas& canvas)> paint;  // in points, origin lower left
    // Positions in points from the top left; clicks 2 for a double-click.
    std::function<void(double x, double y, int clicks, bool control)> pressed;
    std::function<void(double x, double y)> moved;  // with or without a button held
    std::function<void(double x, double y, bool option)> released;
    std::function<void(double x, double y, double deltaY)> scrolled;
    std::function<void(bool inside)> hovered;
    std::function<void()> escape;
    std::function<void(bool accepted)> dragEnded;
  };
  struct Editor {
    std::function<void(const std::string& text)> changed;
    std::function<void()> activated;  // Return
    std::function<void()> cancelled;  // Escape
    // The field lost the keyboard after having it. X servers without a window manager move the
    // focus on their own while a field opens, so the card's panel does not act on it.
    std::function<void()> focusLost;
  };
  struct Frame {
    int x = 0, y = 0, width = 0, height = 0;  // pixels on the screen
  };

  CardWindow(double width, double height, double scale, Handlers handlers);
  ~CardWindow();
  CardWindow(const CardWindow&) = delete;
  CardWindow& operator=(const CardWindow&) = delete;

  // Shows the window just below the pointer, kept on its monitor; or at a screen point (pixels).
  void showNearPointer();
  // Shows the window where a status area would put it: the top right corner of the work area of
  // the monitor that holds the screen point (pixels), or of the pointer's monitor without one.
  void showInMonitorCorner(std::optional<std::pair<int, int>> onMonitorOf);
  void showAt(int x, int y);
  void hide();
  bool isShown() const;
  // Whether the window holds the keyboard.
  bool isActive() const;
  void resize(double width, double height);
  void redraw();
  void setOpacity(double opacity);
  void setToolTip(const std::string& text);
  std::optional<Frame> frame() const;
  // Whether the window floats above the others now: not while a modal window of this process
  // shows, so an alert's buttons are never under a card.
  bool keptAbove() const;
  // The corner place in a work area (pixels) for a window of width x height pixels.
  static std::pair<int, int> cornerPlace(const Frame& workArea, int width, int height);
  // Tooltips that depend on the point (in points from the top left); an empty text shows none.
  void setToolTips(std::function<std::string(double x, double y)> provider);
  // Grab hand while a press is held, open hand otherwise.
  void setGrabbing(bool grabbing);

  // An inline text field over the picture at (x, y, width, height) points from the top left, all
  // of its text selected. The window takes the keyboard only while the field is open.
  void openEditor(double x, double y, double width, double height, const std::string& text, Editor editor);
  void closeEditor();

  // Whether the pointer's first button is held now.
  bool primaryButtonHeld() const;
  // Starts the drag of the files from the window at the pointer, with an image of width x height
  // points painted by the callback; false when none started.
  bool beginDrag(const std::vector<std::string>& files, double width, double height,
                 const std::function<void(Canvas&)>& paintImage);

  // The toolkit's side; named here so its callbacks can reach it.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};
