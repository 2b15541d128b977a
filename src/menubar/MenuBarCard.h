#pragma once
// The card the status item shows, 34 x 22 points: the decisions (busy text to progress, page
// bars to five groups, state to face) and the drawing of a state onto a canvas.
#include <functional>
#include <optional>
#include <string>
#include <vector>

class Canvas;

namespace MenuBarCard {

inline constexpr double width = 34;
inline constexpr double height = 22;

struct Progress {
  enum class Kind { fraction, none, indeterminate, failed };
  Kind kind = Kind::none;
  double fraction = 0;  // for Kind::fraction

  static Progress of(double value) { return {Kind::fraction, value}; }
  static Progress indeterminate() { return {Kind::indeterminate, 0}; }
  static Progress failed() { return {Kind::failed, 0}; }
  bool operator==(const Progress& other) const {
    return kind == other.kind && (kind != Kind::fraction || fraction == other.fraction);
  }
};

struct State {
  std::vector<double> bars;  // empty: no composition to drag
  double level = 0;
  Progress progress;
  double sweep = 0;  // phase 0...1 of the indeterminate line
  bool onDarkTile = false;
  bool pending = false;
  bool tick = false;
};

struct Face {
  enum class Kind { logo, bars, percent, tick, failure };
  Kind kind = Kind::logo;
  bool busy = false;  // bars
  int percent = 0;    // percent
  bool operator==(const Face&) const = default;
};

// "Rendering 42%" -> 0.42, "Export stopped" -> failed, "↩ ..." -> none, any other text -> indeterminate.
Progress progress(const std::optional<std::string>& busyText);
// Empty, or the maxima of five groups that each cover at least one bar.
std::vector<double> groupedBars(const std::vector<double>& bars);
Face face(const State& state);

// Draws the state in the 34 x 22 point space of the canvas's user space (origin lower left).
void draw(Canvas& canvas, const State& state, bool lightBar);

// The card's picture for the desktop's panels: 34 x 22 points, drawn for a light bar when the
// desktop's appearance is light at the time it is drawn. Making it draws nothing.
struct Image {
  double width = MenuBarCard::width;
  double height = MenuBarCard::height;
  std::function<void(Canvas&)> draw;
};
Image image(const State& state);

}  // namespace MenuBarCard
