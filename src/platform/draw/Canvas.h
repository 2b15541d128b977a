#pragma once
// An offscreen RGBA picture to draw on (cairo and Pango underneath), with the few path, text and
// pixel operations the card pictures need. Coordinates start at the lower left with y upwards,
// as the card is designed; scale() and translate() change the user space. PNG out, pixels back.
#include <memory>
#include <optional>
#include <string>

class Canvas {
 public:
  struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1;
    static Color grey(double white, double alpha = 1) { return {white, white, white, alpha}; }
    Color withAlpha(double a) const { return {red, green, blue, a}; }
  };
  struct Font {
    double size = 12;  // points of the user space
    int weight = 400;  // 400 regular, 500 medium, 600 semibold
    bool tabularDigits = false;
    bool monospaced = false;
  };
  struct TextSize {
    double width = 0, height = 0;
  };
  enum class Cap { butt, round };

  // A transparent picture of width x height pixels; one unit of the user space is one pixel.
  Canvas(int width, int height);
  // A PNG file as a picture; none when it cannot be read.
  static std::unique_ptr<Canvas> fromPng(const std::string& path);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  int width() const;
  int height() const;

  void save();
  void restore();
  void translate(double x, double y);
  void scale(double x, double y);

  // Paths; fill and stroke consume the current path.
  void roundedRect(double x, double y, double width, double height, double radius);
  void rect(double x, double y, double width, double height);
  void oval(double x, double y, double width, double height);
  void moveTo(double x, double y);
  void lineTo(double x, double y);
  void curveTo(double x1, double y1, double x2, double y2, double x3, double y3);
  void closePath();
  void fill(const Color& color);
  void stroke(const Color& color, double lineWidth, Cap cap = Cap::butt, bool roundJoin = false);

  TextSize measure(const std::string& text, const Font& font) const;
  // Height of a capital letter above the baseline.
  double capHeight(const Font& font) const;
  // Draws the text with its baseline's left end at (x, baseline).
  void drawText(const std::string& text, double x, double baseline, const Font& font, const Color& color);

  // Another picture drawn into the rectangle (x, y, width, height) of the user space.
  void drawCanvas(const Canvas& other, double x, double y, double width, double height);

  // The colour of the pixel at column x, row y (rows counted from the top), not premultiplied;
  // none outside the picture.
  std::optional<Color> pixel(int x, int y) const;
  bool writePng(const std::string& path) const;
  // The cairo image surface underneath, for other platform code that shows the picture.
  void* cairoSurface() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
