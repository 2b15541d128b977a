/*
 * Turns a State into the picture of the card. draw asks face which single symbol the frame shows,
 * passes it to a drawing helper, and then lays the progress line along the lower edge of the
 * frame, whatever the symbol is. progress is applied earlier, when a state is built from the busy
 * text, while groupedBars runs inside the bar drawing. Nothing is kept between calls.
 */
#include "menubar/MenuBarCard.h"

#include "platform/desktop/DesktopAppearance.h"
#include "platform/draw/Canvas.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace MenuBarCard {

namespace {

using Color = Canvas::Color;

struct Palette {
  Color ink, indigo, red, green;
};

const Palette dark{Color::grey(0.96), {0.66, 0.71, 0.91}, {0.95, 0.38, 0.34}, {0.435, 0.812, 0.557}};
const Palette light{Color::grey(0.08), {0.23, 0.34, 0.78}, {0.8, 0.18, 0.16}, {0.1, 0.56, 0.3}};
const Color tileFill{0.11, 0.165, 0.25};

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The number and its sign use different fonts, so they are measured apart and centred as one run.
// If they measure 14 and 6 points, the run is 20.6 wide and x is 6.7, rounded to 7.
void drawPercent(Canvas& canvas, int n, const Color& ink) {
  // Medium: the desktop's usual faces have no semibold, and bold figures crowd the frame.
  Canvas::Font figures{9.5, 500, true};
  Canvas::Font sign{7, 600};
  std::string digits = std::to_string(n);
  double w1 = canvas.measure(digits, figures).width;
  double w2 = canvas.measure("%", sign).width;
  double x = std::nearbyint((width - (w1 + 0.6 + w2)) * 0.5);  // halves to even
  double baseline = 11 - canvas.capHeight(figures) / 2;
  canvas.drawText(digits, x, baseline, figures, ink);
  canvas.drawText("%", x + w1 + 0.6, baseline, sign, ink.withAlpha(0.75));
}

void drawTick(Canvas& canvas, const Color& color) {
  canvas.moveTo(12.2, 10.8);
  canvas.lineTo(15.4, 7.8);
  canvas.lineTo(21.8, 14.6);
  canvas.stroke(color, 2.1, Canvas::Cap::round, true);
}

void drawLogo(Canvas& canvas, const Color& ink, const Color& indigo) {
  canvas.save();
  // The shapes below use their own space with y growing downwards, hence the negative scale. The
  // point (32, 32.15) lands on the card's centre (17, 11), and y = 7 becomes about 16.3, near the
  // top.
  canvas.translate(17, 11);
  canvas.scale(0.21, -0.21);
  canvas.translate(-32, -32.15);
  canvas.roundedRect(4, 7, 56, 5.8, 2.9);
  canvas.roundedRect(4, 40.5, 41, 5.8, 2.9);
  canvas.roundedRect(4, 52.7, 34, 4.6, 2.3);
  canvas.fill(ink);
  const double bars[][4] = {{13, 22.65, 5, 8},    {19.6, 17.15, 5, 19}, {26.2, 19.65, 5, 14}, {32.8, 21.65, 5, 10},
                            {39.4, 20.15, 5, 13}, {46, 23.65, 5, 6},    {4.4, 17, 2.4, 19.2}, {57.2, 17, 2.4, 19.2}};
  for (const auto& b : bars) canvas.roundedRect(b[0], b[1], b[2], b[3], 0.6);
  canvas.fill(indigo);
  canvas.moveTo(4.4, 17);
  canvas.lineTo(10.4, 17);
  canvas.lineTo(4.4, 23);
  canvas.closePath();
  canvas.moveTo(59.6, 17);
  canvas.lineTo(53.6, 17);
  canvas.lineTo(59.6, 23);
  canvas.closePath();
  canvas.fill(indigo);
  canvas.restore();
}

void drawBars(Canvas& canvas, const State& s, bool lightBar, bool busy) {
  auto groups = groupedBars(s.bars);
  // A level between 0.02 and 1 shrinks the bars to 72 to 100 percent, so 0.5 gives 0.86. Silence
  // and full level both draw them at full size.
  double gain = s.level > 0.02 && s.level < 1 ? 0.72 + 0.28 * s.level : 1;
  Color color = s.onDarkTile ? Color{0.44, 0.58, 0.95} : lightBar ? Color{0.02, 0.05, 0.26} : Color{0.667, 0.784, 1.0};
  if (busy) color.alpha = 0.36;
  for (size_t i = 0; i < groups.size(); ++i) {
    double h = std::max(gain * groups[i] * 11, 2.0);
    canvas.roundedRect(9 + 3.6 * double(i), 11 - h / 2, 2, h, 1);
  }
  canvas.fill(color);
}

}  // namespace

Progress progress(const std::optional<std::string>& busyText) {
  if (!busyText) return {};
  const std::string& t = *busyText;
  // The first "\d+%": the first percent sign right after a digit, with the digits before it.
  for (size_t i = 1; i < t.size(); ++i) {
    if (t[i] != '%' || !std::isdigit(static_cast<unsigned char>(t[i - 1]))) continue;
    size_t begin = i;
    while (begin > 0 && std::isdigit(static_cast<unsigned char>(t[begin - 1]))) --begin;
    // A double cannot overflow on a long run of digits as an int would, and the clamp then caps
    // it: "250%" gives 1.
    double n = 0;
    for (size_t k = begin; k < i; ++k) n = n * 10 + (t[k] - '0');
    return Progress::of(std::clamp(n / 100, 0.0, 1.0));
  }
  if (startsWith(t, "Export stopped")) return Progress::failed();
  if (startsWith(t, "\u21a9")) return {};
  return Progress::indeterminate();
}

std::vector<double> groupedBars(const std::vector<double>& b) {
  size_t n = b.size();
  if (n == 0) return {};
  std::vector<double> groups;
  for (size_t i = 0; i < 5; ++i) {
    // With fewer than five bars the groups share bars: 3 bars give the ranges 0-1, 0-1, 1-2, 1-2,
    // 2-3, end excluded; 12 give 0-2, 2-4, 4-7, 7-9, 9-12. Raising hi to lo + 1 keeps each range
    // non-empty, which dereferencing max_element needs.
    size_t lo = n * i / 5, hi = n * (i + 1) / 5;
    hi = std::min(n, std::max(lo + 1, hi));
    lo = std::min(n - 1, lo);
    groups.push_back(*std::max_element(b.begin() + long(lo), b.begin() + long(hi)));
  }
  return groups;
}

// The order is the priority: no bars beats even a failure, pending beats any progress, and the
// tick shows only when there is no progress at all.
Face face(const State& s) {
  if (s.bars.empty()) return {Face::Kind::logo};
  if (s.pending) return {Face::Kind::bars, true};
  switch (s.progress.kind) {
    case Progress::Kind::fraction: {
      double x = s.progress.fraction;
      // Not a number, or below 0, shows 0: never converted unclamped.
      double clamped = x > 0 ? std::min(x, 1.0) : 0.0;
      return {Face::Kind::percent, false, int(std::round(clamped * 100))};
    }
    case Progress::Kind::indeterminate:
      return {Face::Kind::bars, true};
    case Progress::Kind::failed:
      return {Face::Kind::failure};
    case Progress::Kind::none:
      break;
  }
  return s.tick ? Face{Face::Kind::tick} : Face{Face::Kind::bars, false};
}

void draw(Canvas& canvas, const State& s, bool lightBar) {
  const Palette& palette = lightBar && !s.onDarkTile ? light : dark;
  Face f = face(s);
  canvas.save();
  if (s.onDarkTile) {
    canvas.roundedRect(0.5, 2.5, 33, 17, 2);
    canvas.fill(tileFill);
  }
  canvas.roundedRect(0.5, 2.5, 33, 17, 2);
  canvas.stroke((f.kind == Face::Kind::failure ? palette.red : palette.ink).withAlpha(0.95), 1);
  switch (f.kind) {
    case Face::Kind::bars:
      drawBars(canvas, s, lightBar, f.busy);
      break;
    case Face::Kind::percent:
      drawPercent(canvas, f.percent, palette.ink);
      break;
    case Face::Kind::logo:
      drawLogo(canvas, palette.ink, palette.indigo);
      break;
    case Face::Kind::tick:
      drawTick(canvas, palette.green);
      break;
    case Face::Kind::failure:
      canvas.roundedRect(16, 9.4, 2, 6.2, 1);
      canvas.oval(15.9, 5.8, 2.2, 2.2);
      canvas.fill(palette.red);
      break;
  }
  const auto& p = s.progress;
  if (p.kind == Progress::Kind::fraction || p.kind == Progress::Kind::indeterminate) {
    double x0 = 2.5, x1 = 31.5;
    if (p.kind == Progress::Kind::fraction) {
      double fraction = std::isnan(p.fraction) ? 0 : p.fraction;
      // The track runs 29 points, from 2.5 to 31.5: 0.5 ends at 17, and less than 0.03 still shows
      // 0.87 points.
      if (fraction < 1) x1 = std::max(fraction, 0.03) * 29 + 2.5;
    } else {
      // A triangle wave moves a piece 9.86 long there and back: it starts at 2.5 for sweep 0, at
      // 21.64 for 0.5 and at 2.5 again for 1, so the wrap does not jump.
      x0 = (1 - std::abs(2 * s.sweep - 1)) * 19.14 + 2.5;
      x1 = x0 + 9.86;
    }
    canvas.moveTo(x0, 2.5);
    canvas.lineTo(x1, 2.5);
    canvas.stroke(palette.indigo, 1.7, Canvas::Cap::butt);
  }
  canvas.restore();
}

Image image(const State& state) {
  Image picture;
  picture.draw = [state](Canvas& canvas) { draw(canvas, state, !DesktopAppearance::isDark()); };
  return picture;
}

}  // namespace MenuBarCard
