#include "platform/draw/Canvas.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

struct Canvas::Impl {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  int width = 0, height = 0;
};

namespace {

// Text is laid out at the user space's own size: no screen resolution, no hinting, so that a
// picture drawn at 4x is the 1x picture enlarged.
PangoLayout* layoutFor(cairo_t* cr, const std::string& text, const Canvas::Font& font) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoContext* context = pango_layout_get_context(layout);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  pango_layout_context_changed(layout);
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, font.monospaced ? "Monospace" : "Sans");
  pango_font_description_set_weight(description, PangoWeight(font.weight));
  // Figures are set narrow, so three of them and a percent sign fit a small card.
  if (font.tabularDigits) pango_font_description_set_stretch(description, PANGO_STRETCH_SEMI_CONDENSED);
  pango_font_description_set_absolute_size(description, font.size * PANGO_SCALE);
  pango_layout_set_font_description(layout, description);
  pango_font_description_free(description);
  if (font.tabularDigits) {
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_font_features_new("tnum"));
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
  }
  pango_layout_set_text(layout, text.c_str(), int(text.size()));
  return layout;
}

}  // namespace

Canvas::Canvas(int width, int height) : impl_(std::make_unique<Impl>()) {
  impl_->width = width;
  impl_->height = height;
  impl_->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  impl_->cr = cairo_create(impl_->surface);
  // Lower left origin, y upwards.
  cairo_translate(impl_->cr, 0, height);
  cairo_scale(impl_->cr, 1, -1);
}

std::unique_ptr<Canvas> Canvas::fromPng(const std::string& path) {
  cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(png);
    return nullptr;
  }
  auto canvas = std::make_unique<Canvas>(cairo_image_surface_get_width(png), cairo_image_surface_get_height(png));
  cairo_t* cr = cairo_create(canvas->impl_->surface);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, png, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(png);
  return canvas;
}

Canvas::~Canvas() {
  cairo_destroy(impl_->cr);
  cairo_surface_destroy(impl_->surface);
}

int Canvas::width() const { return impl_->width; }
int Canvas::height() const { return impl_->height; }

void Canvas::save() { cairo_save(impl_->cr); }
void Canvas::restore() { cairo_restore(impl_->cr); }
void Canvas::translate(double x, double y) { cairo_translate(impl_->cr, x, y); }
void Canvas::scale(double x, double y) { cairo_scale(impl_->cr, x, y); }

void Canvas::roundedRect(double x, double y, double width, double height, double radius) {
  cairo_t* cr = impl_->cr;
  double r = std::max(0.0, std::min({radius, width / 2, height / 2}));
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + width - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + width - r, y + height - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + height - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void Canvas::rect(double x, double y, double width, double height) { cairo_rectangle(impl_->cr, x, y, width, height); }

void Canvas::oval(double x, double y, double width, double height) {
  cairo_t* cr = impl_->cr;
  if (width <= 0 || height <= 0) return;
  cairo_save(cr);
  cairo_translate(cr, x + width / 2, y + height / 2);
  cairo_scale(cr, width / 2, height / 2);
  cairo_new_sub_path(cr);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_close_path(cr);
  cairo_restore(cr);
}

void Canvas::moveTo(double x, double y) { cairo_move_to(impl_->cr, x, y); }
void Canvas::lineTo(double x, double y) { cairo_line_to(impl_->cr, x, y); }
void Canvas::curveTo(double x1, double y1, double x2, double y2, double x3, double y3) {
  cairo_curve_to(impl_->cr, x1, y1, x2, y2, x3, y3);
}
void Canvas::closePath() { cairo_close_path(impl_->cr); }

void Canvas::fill(const Color& c) {
  cairo_set_source_rgba(impl_->cr, c.red, c.green, c.blue, c.alpha);
  cairo_fill(impl_->cr);
}

void Canvas::stroke(const Color& c, double lineWidth, Cap cap, bool roundJoin) {
  cairo_t* cr = impl_->cr;
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
  cairo_set_line_width(cr, lineWidth);
  cairo_set_line_cap(cr, cap == Cap::round ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, roundJoin ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
  cairo_stroke(cr);
}

Canvas::TextSize Canvas::measure(const std::string& text, const Font& font) const {
  PangoLayout* layout = layoutFor(impl_->cr, text, font);
  PangoRectangle logical{};
  pango_layout_get_extents(layout, nullptr, &logical);
  g_object_unref(layout);
  return {double(logical.width) / PANGO_SCALE, double(logical.height) / PANGO_SCALE};
}

double Canvas::capHeight(const Font& font) const {
  PangoLayout* layout = layoutFor(impl_->cr, "H", font);
  PangoRectangle ink{};
  pango_layout_get_extents(layout, &ink, nullptr);
  double baseline = double(pango_layout_get_baseline(layout)) / PANGO_SCALE;
  g_object_unref(layout);
  return baseline - double(ink.y) / PANGO_SCALE;
}

void Canvas::drawText(const std::string& text, double x, double baseline, const Font& font, const Color& c) {
  cairo_t* cr = impl_->cr;
  PangoLayout* layout = layoutFor(cr, text, font);
  double above = double(pango_layout_get_baseline(layout)) / PANGO_SCALE;
  cairo_save(cr);
  // Text runs downwards from its top: flip back for it.
  cairo_translate(cr, x, baseline);
  cairo_scale(cr, 1, -1);
  cairo_move_to(cr, 0, -above);
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

void Canvas::drawCanvas(const Canvas& other, double x, double y, double width, double height) {
  cairo_t* cr = impl_->cr;
  cairo_surface_flush(other.impl_->surface);
  cairo_save(cr);
  cairo_translate(cr, x, y + height);
  cairo_scale(cr, width / other.width(), -height / other.height());
  cairo_set_source_surface(cr, other.impl_->surface, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

std::optional<Canvas::Color> Canvas::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= impl_->width || y >= impl_->height) return std::nullopt;
  cairo_surface_flush(impl_->surface);
  const unsigned char* data = cairo_image_surface_get_data(impl_->surface);
  int stride = cairo_image_surface_get_stride(impl_->surface);
  uint32_t value = *reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride) + size_t(x) * 4);
  double a = double((value >> 24) & 0xff) / 255;
  // Stored premultiplied.
  auto channel = [&](int shift) { return a > 0 ? std::min(1.0, double((value >> shift) & 0xff) / 255 / a) : 0.0; };
  return Color{channel(16), channel(8), channel(0), a};
}

bool Canvas::writePng(const std::string& path) const {
  cairo_surface_flush(impl_->surface);
  return cairo_surface_write_to_png(impl_->surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

void* Canvas::cairoSurface() const {
  cairo_surface_flush(impl_->surface);
  return impl_->surface;
}
