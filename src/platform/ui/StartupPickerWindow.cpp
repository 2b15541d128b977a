#include "platform/ui/StartupPickerWindow.h"

#include "platform/desktop/ApplicationIcon.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

struct StartupPickerWindow::Impl {
  const Content& content;
  const Hooks& hooks;
  GtkWidget* window = nullptr;
  GtkWidget* newButton = nullptr;
  GtkWidget* defaultButton = nullptr;
  GtkWidget* openButton = nullptr;
  GtkWidget* quitButton = nullptr;
  GtkWidget* icon = nullptr;
  GtkWidget* hint = nullptr;
  GtkWidget* header = nullptr;
  GtkWidget* recentContainer = nullptr;
  GtkWidget* filterEntry = nullptr;
  GtkWidget* pillSeparator = nullptr;
  GtkWidget* pill = nullptr;
  GtkWidget* status = nullptr;
  std::vector<GtkWidget*> rows;
  GtkCssProvider* style = nullptr;
  double backdropScale = 1;  // the entrance's scale, drawn about the window's centre
  gint64 motionStart = 0;    // frame time the running entrance or exit began at
  bool folded = true;
  bool listeningForUpdates = false;
  GMainLoop* loop = nullptr;
  Result result;

  Impl(const Content& c, const Hooks& h) : content(c), hooks(h), folded(c.recentCollapsed) {}

  void finish(Result r) {
    result = std::move(r);
    if (loop && g_main_loop_is_running(loop)) g_main_loop_quit(loop);
  }
  void fit() const { gtk_window_resize(GTK_WINDOW(window), 376, 1); }
  void showFolded() {
    setHeaderText(folded ? content.headerFolded : content.headerUnfolded);
    if (recentContainer) gtk_widget_set_visible(recentContainer, !folded);
    fit();
  }
  void toggleFolded() {
    folded = !folded;
    showFolded();
    if (hooks.onRecentCollapsedChange) hooks.onRecentCollapsedChange(folded);
  }
  void showPill() {
    gtk_widget_show(pillSeparator);
    gtk_widget_show(pill);
    fit();
  }
  void askInstall() {
    StartupPickerWindow driver(*this);
    if (!hooks.updates || !hooks.confirmInstall || !hooks.confirmInstall(driver)) return;
    gtk_widget_set_sensitive(pill, FALSE);
    gtk_label_set_text(GTK_LABEL(status), "");
    gtk_widget_show(status);
    hooks.updates->install(
        [this](const std::string& text) {
          gtk_label_set_text(GTK_LABEL(status), text.c_str());
          fit();
        },
        [this](const std::string& text) {
          gtk_label_set_text(GTK_LABEL(status), text.c_str());
          gtk_widget_set_sensitive(pill, TRUE);
          fit();
        });
  }
  void applyFilter(const std::string& text) {
    if (!hooks.filter) return;
    const auto shown = hooks.filter(text);
    for (size_t i = 0; i < rows.size() && i < shown.size(); ++i) gtk_widget_set_visible(rows[i], shown[i]);
  }
  void openSession() {
    if (!hooks.chooseSessionFile) return;
    if (auto file = hooks.chooseSessionFile()) finish({Result::Kind::recent, *file});
  }
  void setHeaderText(const std::string& text);
  GtkWidget* widgetFor(Button button) const;
  void build();
  void enter();
  void leave();
};

namespace {

using Impl = StartupPickerWindow::Impl;

// The picker is modal: at most one is open.
Impl* openPicker = nullptr;

GtkWidget* pillButton(const char* label, const char* styleClass) {
  GtkWidget* button = gtk_button_new_with_label(label);
  gtk_widget_set_size_request(button, 320, 30);
  gtk_style_context_add_class(gtk_widget_get_style_context(button), styleClass);
  return button;
}

GtkWidget* label(const std::string& text, const char* styleClass) {
  GtkWidget* widget = gtk_label_new(text.c_str());
  gtk_style_context_add_class(gtk_widget_get_style_context(widget), styleClass);
  return widget;
}

// A text that keeps to the content's 320 points, wrapping where it is longer.
GtkWidget* lineOf320(GtkWidget* text) {
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(text), 1);
  gtk_label_set_justify(GTK_LABEL(text), GTK_JUSTIFY_CENTER);
  gtk_widget_set_size_request(text, 320, -1);
  return text;
}

void connect(GtkWidget* widget, const char* signal, void (*handler)(Impl&), Impl& impl) {
  struct Call {
    static void run(GtkWidget*, gpointer data) {
      auto* pair = static_cast<std::pair<void (*)(Impl&), Impl*>*>(data);
      pair->first(*pair->second);
    }
    static void free(gpointer data, GClosure*) { delete static_cast<std::pair<void (*)(Impl&), Impl*>*>(data); }
  };
  g_signal_connect_data(widget, signal, G_CALLBACK(Call::run), new std::pair<void (*)(Impl&), Impl*>(handler, &impl),
                        Call::free, GConnectFlags(0));
}

struct Colour {
  double r, g, b;
};

// A number for the style sheet, with a point whatever the user's locale writes.
std::string number(double value) {
  char text[G_ASCII_DTOSTR_BUF_SIZE];
  return g_ascii_formatd(text, sizeof text, "%.2f", value);
}

std::string rgba(const Colour& c, double alpha = 1) {
  return "rgba(" + std::to_string(std::lround(c.r * 255)) + "," + std::to_string(std::lround(c.g * 255)) + "," +
         std::to_string(std::lround(c.b * 255)) + "," + number(alpha) + ")";
}

// The palette of each theme; "light" selects the light one.
struct Palette {
  Colour brand, text, muted, update, pillText;
  Colour pillTint;  // the pills' fill is this colour at the alphas below
  double pillBase, pillHover;
  Colour base;  // what the backdrop material stands on
  std::string listBorder, listFill, highlight, tint, shade;
};

Palette palette(bool light) {
  if (light)
    return {{0.290, 0.353, 0.753},
            {0.078, 0.078, 0.086},
            {0.514, 0.514, 0.541},
            {0.604, 0.435, 0.078},
            {0.08, 0.08, 0.08},
            {0, 0, 0},
            0.07,
            0.12,
            {0.925, 0.925, 0.941},
            "rgba(0,0,0,0.16)",
            "rgba(255,255,255,0.40)",
            rgba({0.290, 0.353, 0.753}, 0.22),
            rgba({0.290, 0.353, 0.753}, 0.07),
            "rgba(0,0,0,0.05)"};
  return {{0.663, 0.714, 0.910},
          {0.961, 0.961, 0.957},
          {0.55, 0.55, 0.57},
          {0.808, 0.651, 0.369},
          {0.96, 0.96, 0.96},
          {1, 1, 1},
          0.12,
          0.19,
          {0.118, 0.118, 0.133},
          "rgba(255,255,255,0.12)",
          "rgba(0,0,0,0.35)",
          rgba({0.663, 0.714, 0.910}, 0.26),
          rgba({0.663, 0.714, 0.910}, 0.08),
          "rgba(0,0,0,0.22)"};
}

// A stretch of text in a colour at an alpha. The picker's geometry is in pixels, so its texts are
// sized in pixels too (a size in points would draw a third larger at 96 dpi); letter spacing and
// the baseline shift are in pixels.
struct Run {
  std::string text;
  Colour colour;
  double alpha;
  double pixels;
  PangoWeight weight;
  double spacing = 0;
  double rise = 0;
};

void setRuns(GtkLabel* label, const std::vector<Run>& runs) {
  std::string text;
  PangoAttrList* attributes = pango_attr_list_new();
  for (const Run& run : runs) {
    const auto start = guint(text.size());
    text += run.text;
    const auto end = guint(text.size());
    auto add = [&](PangoAttribute* attribute) {
      attribute->start_index = start;
      attribute->end_index = end;
      pango_attr_list_insert(attributes, attribute);
    };
    auto level = [](double v) { return guint16(std::lround(std::clamp(v, 0.0, 1.0) * 65535)); };
    add(pango_attr_foreground_new(level(run.colour.r), level(run.colour.g), level(run.colour.b)));
    add(pango_attr_foreground_alpha_new(std::max<guint16>(1, level(run.alpha))));
    add(pango_attr_size_new_absolute(int(std::lround(run.pixels * PANGO_SCALE))));
    add(pango_attr_weight_new(run.weight));
    if (run.spacing != 0) add(pango_attr_letter_spacing_new(int(run.spacing * PANGO_SCALE)));
    if (run.rise != 0) add(pango_attr_rise_new(int(run.rise * PANGO_SCALE)));
  }
  gtk_label_set_text(label, text.c_str());
  gtk_label_set_attributes(label, attributes);
  pango_attr_list_unref(attributes);
}

void setRuns(GtkWidget* button, const std::vector<Run>& runs) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(button));
  if (!GTK_IS_LABEL(child)) {
    gtk_button_set_label(GTK_BUTTON(button), "");
    child = gtk_bin_get_child(GTK_BIN(button));
  }
  setRuns(GTK_LABEL(child), runs);
}

// The pills rest, brighten (or darken) under the pointer over 0.12 s and more while pressed; a
// disabled pill keeps its rest fill. Borderless buttons rest dimmed at 0.82 and come up to 1.
std::string css(bool light) {
  const Palette p = palette(light);
  const std::string pill = "rgba(" + std::to_string(int(p.pillTint.r * 255)) + "," +
                           std::to_string(int(p.pillTint.g * 255)) + "," + std::to_string(int(p.pillTint.b * 255)) +
                           ",";
  auto alpha = [](double a) { return number(a) + ")"; };
  std::string out;
  out += ".picker { background-color: " + rgba(p.base) + "; background-image: linear-gradient(" + p.tint +
         ", transparent 45%, " + p.shade + "); color: " + rgba(p.text) + "; }\n";
  out += ".picker .name { font-size: 19px; font-weight: bold; }\n";
  out +=
      ".picker button.pill { border: none; border-image: none; box-shadow: none; background-image: none; text-shadow: "
      "none;"
      " outline-color: transparent; border-radius: 15px; min-height: 30px; padding: 0 12px; background-color: " +
      pill + alpha(p.pillBase) + "; transition: background-color 120ms ease-in-out; }\n";
  out += ".picker button.pill label { color: " + rgba(p.pillText) + "; font-size: 13px; font-weight: normal; }\n";
  out += ".picker button.pill:hover { background-color: " + pill + alpha(p.pillHover) + "; }\n";
  out +=
      ".picker button.pill:active { background-color: " + pill + alpha(p.pillHover + 0.08) + "; transition: none; }\n";
  out += ".picker button.pill:disabled, .picker button.pill:disabled:hover { background-color: " + pill +
         alpha(p.pillBase) + "; }\n";
  out += ".picker button.pill.update label { color: " + rgba(p.update) + "; font-size: 12.5px; font-weight: 600; }\n";
  out +=
      ".picker button.borderless { border: none; box-shadow: none; background: none; text-shadow: none;"
      " outline-color: transparent; padding: 0; min-height: 0; opacity: 0.82; transition: opacity 250ms ease-in-out; "
      "}\n";
  out += ".picker button.borderless:hover { opacity: 1; }\n";
  out += ".picker .muted { color: " + rgba(p.muted) + "; font-size: 10.5px; }\n";
  out += ".picker .build { color: " + rgba(p.text, 0.28) + "; font-size: 9.5px; font-weight: 500; }\n";
  out += ".picker .listbox { border-radius: 8px; border: 1px solid " + p.listBorder +
         "; background-color: " + p.listFill + "; }\n";
  out +=
      ".picker button.row { border: none; box-shadow: none; background: none; text-shadow: none;"
      " outline-color: transparent; border-radius: 5px; padding: 0 10px; min-height: 26px; }\n";
  out += ".picker button.row:hover { background-color: " + p.highlight + "; }\n";
  out += ".picker button.row .title { color: " + rgba(p.text) + "; font-size: 12px; }\n";
  out += ".picker button.row .date { color: " + rgba(p.text, 0.55) + "; font-size: 10.5px; }\n";
  out += ".picker entry.filter { font-size: 11.5px; }\n";
  return out;
}

// Ease-out: the cubic Bezier (0, 0) (0.58, 1), the progress at a fraction of the duration.
double easeOut(double fraction) {
  if (fraction <= 0) return 0;
  if (fraction >= 1) return 1;
  auto bezier = [](double a, double b, double t) {
    return 3 * a * t * (1 - t) * (1 - t) + 3 * b * t * t * (1 - t) + t * t * t;
  };
  double low = 0, high = 1, t = fraction;
  for (int i = 0; i < 40; ++i) {
    t = (low + high) / 2;
    (bezier(0, 0.58, t) < fraction ? low : high) = t;
  }
  return bezier(0, 1, t);
}

double elapsed(GtkWidget* widget, gint64 start) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
  return clock ? double(gdk_frame_clock_get_frame_time(clock) - start) / 1e6 : 1e9;
}

gint64 frameTime(GtkWidget* widget) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
  return clock ? gdk_frame_clock_get_frame_time(clock) : g_get_monotonic_time();
}

}  // namespace

void StartupPickerWindow::Impl::setHeaderText(const std::string& text) {
  // The triangle and its two blanks stand apart from the words in the header's look.
  const Palette p = palette(content.light);
  auto split = text.find("  ");
  std::string triangle = split == std::string::npos ? "" : text.substr(0, split + 2);
  std::string words = split == std::string::npos ? text : text.substr(split + 2);
  setRuns(header, {{triangle, p.brand, 1, 13, PANGO_WEIGHT_SEMIBOLD, 0, -1},
                   {words, p.text, 0.62, 10, PANGO_WEIGHT_SEMIBOLD, 1.5}});
}

void StartupPickerWindow::Impl::build() {
  const Palette p = palette(content.light);
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_deletable(GTK_WINDOW(window), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_modal(GTK_WINDOW(window), TRUE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_style_context_add_class(gtk_widget_get_style_context(window), "picker");
  // Only the controls end the picker.
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) { return TRUE; }), nullptr);
  // The entrance grows the backdrop about its centre: everything the window paints is scaled.
  g_signal_connect(window, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t* cr, gpointer data) -> gboolean {
                     double scale = static_cast<Impl*>(data)->backdropScale;
                     if (scale != 1) {
                       double w = gtk_widget_get_allocated_width(widget);
                       double h = gtk_widget_get_allocated_height(widget);
                       cairo_translate(cr, w / 2, h / 2);
                       cairo_scale(cr, scale, scale);
                       cairo_translate(cr, -w / 2, -h / 2);
                     }
                     return FALSE;
                   }),
                   this);

  style = gtk_css_provider_new();
  gtk_css_provider_load_from_data(style, css(content.light).c_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window), GTK_STYLE_PROVIDER(style),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  // The stack's items each carry the space after them; a hidden item takes its space with it.
  GtkWidget* stack = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_margin_top(stack, 30);
  gtk_widget_set_margin_bottom(stack, 24);
  gtk_widget_set_margin_start(stack, 28);
  gtk_widget_set_margin_end(stack, 28);
  gtk_container_add(GTK_CONTAINER(window), stack);
  auto add = [stack](GtkWidget* widget, int spaceAfter) {
    gtk_widget_set_halign(widget, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_bottom(widget, spaceAfter);
    gtk_box_pack_start(GTK_BOX(stack), widget, FALSE, FALSE, 0);
  };

  GtkWidget* headerRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  gtk_widget_set_halign(headerRow, GTK_ALIGN_CENTER);
  icon = gtk_image_new_from_icon_name(ApplicationIcon::name, GTK_ICON_SIZE_DIALOG);
  gtk_image_set_pixel_size(GTK_IMAGE(icon), 42);
  gtk_widget_set_size_request(icon, 42, 42);
  gtk_widget_set_valign(icon, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(headerRow), icon, FALSE, FALSE, 0);
  GtkWidget* name = gtk_label_new(nullptr);
  setRuns(GTK_LABEL(name),
          {{"TAMBR", p.text, 1, 19, PANGO_WEIGHT_BOLD, 2.6}, {"ELIX", p.brand, 1, 19, PANGO_WEIGHT_BOLD, 2.6}});
  gtk_style_context_add_class(gtk_widget_get_style_context(name), "name");
  gtk_widget_set_valign(name, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(headerRow), name, FALSE, FALSE, 0);
  add(headerRow, 18);

  const bool recentSection = !content.rows.empty();
  // The last item above the recent section keeps 18 before it, or 20 before the separators.
  const int beforeRecent = recentSection ? 18 : 20;
  newButton = pillButton("New Session", "pill");
  defaultButton = pillButton("Default Session", "pill");
  openButton = pillButton("Open Session\u2026", "pill");
  add(newButton, 8);
  add(defaultButton, 8);
  add(openButton, content.showHint ? 8 : beforeRecent);
  connect(
      newButton, "clicked",
      [](Impl& self) {
        self.finish({Result::Kind::newSession, {}});
      },
      *this);
  connect(
      defaultButton, "clicked",
      [](Impl& self) {
        self.finish({Result::Kind::defaultSession, {}});
      },
      *this);
  connect(
      openButton, "clicked", [](Impl& self) { self.openSession(); }, *this);
  if (content.showHint) {
    hint = lineOf320(label(content.hintText, "muted"));
    add(hint, beforeRecent);
  }

  header = gtk_button_new_with_label("");
  gtk_button_set_relief(GTK_BUTTON(header), GTK_RELIEF_NONE);
  gtk_widget_set_size_request(header, 320, -1);
  gtk_style_context_add_class(gtk_widget_get_style_context(header), "borderless");
  gtk_label_set_xalign(GTK_LABEL(gtk_bin_get_child(GTK_BIN(header))), 0);
  connect(
      header, "clicked", [](Impl& self) { self.toggleFolded(); }, *this);
  if (recentSection) {
    add(header, 6);
    recentContainer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_widget_set_size_request(recentContainer, 320, -1);
    if (content.showFilter) {
      filterEntry = gtk_search_entry_new();
      gtk_entry_set_placeholder_text(GTK_ENTRY(filterEntry), "Filter recent\u2026");
      gtk_style_context_add_class(gtk_widget_get_style_context(filterEntry), "filter");
      gtk_widget_set_size_request(filterEntry, 320, -1);
      connect(
          filterEntry, "changed", [](Impl& self) { self.applyFilter(gtk_entry_get_text(GTK_ENTRY(self.filterEntry))); },
          *this);
      gtk_box_pack_start(GTK_BOX(recentContainer), filterEntry, FALSE, FALSE, 0);
    }
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scroller), TRUE);
    gtk_widget_set_size_request(scroller, 320, content.listHeight);
    gtk_style_context_add_class(gtk_widget_get_style_context(scroller), "listbox");
    GtkWidget* list = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_set_border_width(GTK_CONTAINER(list), 4);
    for (const auto& row : content.rows) {
      GtkWidget* button = gtk_button_new();
      gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
      gtk_widget_set_size_request(button, 310, 26);
      gtk_style_context_add_class(gtk_widget_get_style_context(button), "row");
      // The date keeps its width; a long title is shortened at least 8 points before it.
      GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
      GtkWidget* title = label(row.title, "title");
      gtk_label_set_ellipsize(GTK_LABEL(title), PANGO_ELLIPSIZE_END);
      gtk_label_set_xalign(GTK_LABEL(title), 0);
      gtk_widget_set_valign(title, GTK_ALIGN_BASELINE);
      GtkWidget* date = label(row.dateText, "date");
      gtk_widget_set_valign(date, GTK_ALIGN_BASELINE);
      gtk_box_pack_start(GTK_BOX(line), title, TRUE, TRUE, 0);
      gtk_box_pack_end(GTK_BOX(line), date, FALSE, FALSE, 0);
      gtk_container_add(GTK_CONTAINER(button), line);
      g_object_set_data(G_OBJECT(button), "tambrelix-title", title);
      g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                         auto& self = *static_cast<Impl*>(data);
                         for (size_t i = 0; i < self.rows.size(); ++i) {
                           if (self.rows[i] == widget) self.finish({Result::Kind::recent, self.content.rows[i].path});
                         }
                       }),
                       this);
      rows.push_back(button);
      gtk_box_pack_start(GTK_BOX(list), button, FALSE, FALSE, 0);
    }
    gtk_container_add(GTK_CONTAINER(scroller), list);
    gtk_box_pack_start(GTK_BOX(recentContainer), scroller, FALSE, FALSE, 0);
    add(recentContainer, 20);
  }

  pillSeparator = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_widget_set_size_request(pillSeparator, 320, -1);
  add(pillSeparator, 14);
  pill = pillButton("\u27F3  Update available", "pill");
  gtk_style_context_add_class(gtk_widget_get_style_context(pill), "update");
  connect(
      pill, "clicked", [](Impl& self) { self.askInstall(); }, *this);
  add(pill, 20);
  status = lineOf320(label("", "muted"));
  add(status, 20);
  GtkWidget* separator = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_widget_set_size_request(separator, 320, -1);
  add(separator, 10);

  GtkWidget* bottom = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_size_request(bottom, 320, -1);
  GtkWidget* buildLine = label(content.buildText, "build");
  gtk_widget_set_valign(buildLine, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(bottom), buildLine, FALSE, FALSE, 0);
  quitButton = gtk_button_new_with_label("");
  gtk_button_set_relief(GTK_BUTTON(quitButton), GTK_RELIEF_NONE);
  gtk_style_context_add_class(gtk_widget_get_style_context(quitButton), "borderless");
  setRuns(quitButton, {{"\u2715  ", p.text, 0.5, 10, PANGO_WEIGHT_SEMIBOLD},
                       {"QUIT", p.text, 0.5, 10, PANGO_WEIGHT_SEMIBOLD, 1.5}});
  gtk_widget_set_tooltip_text(quitButton, "Quit TAMBRELIX (Ctrl+Q)");
  connect(
      quitButton, "clicked",
      [](Impl& self) {
        self.finish({Result::Kind::quit, {}});
      },
      *this);
  gtk_box_pack_end(GTK_BOX(bottom), quitButton, FALSE, FALSE, 0);
  add(bottom, 0);

  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_widget_add_accelerator(quitButton, "clicked", accelerators, GDK_KEY_q, GDK_CONTROL_MASK, GtkAccelFlags(0));
  gtk_window_add_accel_group(GTK_WINDOW(window), accelerators);
  g_object_unref(accelerators);

  // The window itself is shown once it has its size, so that it is centred at that size.
  gtk_widget_show_all(stack);
  gtk_widget_hide(pillSeparator);
  gtk_widget_hide(pill);
  gtk_widget_hide(status);
  showFolded();
}

// Shown fully transparent, then the window comes up to opaque over 0.32 s while the backdrop
// grows from 0.965 to its size over 0.38 s, both easing out.
void StartupPickerWindow::Impl::enter() {
  backdropScale = entranceScale(0);
  gtk_widget_set_opacity(window, entranceOpacity(0));
  motionStart = frameTime(window);
  gtk_widget_add_tick_callback(
      window,
      +[](GtkWidget* widget, GdkFrameClock*, gpointer data) -> gboolean {
        auto& self = *static_cast<Impl*>(data);
        double t = elapsed(widget, self.motionStart);
        self.backdropScale = entranceScale(t);
        gtk_widget_set_opacity(widget, entranceOpacity(t));
        gtk_widget_queue_draw(widget);
        return t < entranceSeconds ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      this, nullptr);
}

// The window fades out over 0.16 s; the loop runs 0.17 s so the fade completes before it goes.
void StartupPickerWindow::Impl::leave() {
  backdropScale = 1;
  motionStart = frameTime(window);
  gtk_widget_add_tick_callback(
      window,
      +[](GtkWidget* widget, GdkFrameClock*, gpointer data) -> gboolean {
        auto& self = *static_cast<Impl*>(data);
        double t = elapsed(widget, self.motionStart);
        gtk_widget_set_opacity(widget, exitOpacity(t));
        return t < exitSeconds ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      this, nullptr);
  GMainLoop* fade = g_main_loop_new(nullptr, FALSE);
  g_timeout_add(
      guint(exitSeconds * 1000) + 10,
      +[](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      fade);
  g_main_loop_run(fade);
  g_main_loop_unref(fade);
  gtk_widget_set_opacity(window, 0);
}

double StartupPickerWindow::entranceScale(double seconds) {
  return 0.965 + (1 - 0.965) * easeOut(seconds / entranceSeconds);
}

double StartupPickerWindow::entranceOpacity(double seconds) { return easeOut(seconds / 0.32); }

double StartupPickerWindow::exitOpacity(double seconds) { return 1 - std::clamp(seconds / exitSeconds, 0.0, 1.0); }

std::optional<StartupPickerWindow::Result> StartupPickerWindow::run(const Content& content, const Hooks& hooks) {
  if (!gtk_init_check(nullptr, nullptr)) return std::nullopt;
  Impl impl(content, hooks);
  impl.build();
  if (hooks.updates) {
    if (hooks.updates->available()) {
      impl.showPill();
    } else {
      impl.listeningForUpdates = true;
      hooks.updates->setOnAvailable([&impl] { impl.showPill(); });
    }
  }
  impl.enter();
  gtk_window_present(GTK_WINDOW(impl.window));
  StartupPickerWindow driver(impl);
  std::function<void()> leaveFront;
  if (hooks.bringToFront) leaveFront = hooks.bringToFront(driver);

  impl.loop = g_main_loop_new(nullptr, FALSE);
  openPicker = &impl;
  struct Shown {
    const Hooks* hooks;
    StartupPickerWindow* driver;
  };
  Shown shown{&hooks, &driver};
  if (hooks.onShown) {
    g_idle_add(
        +[](gpointer data) -> gboolean {
          auto* s = static_cast<Shown*>(data);
          s->hooks->onShown(*s->driver);
          return G_SOURCE_REMOVE;
        },
        &shown);
  }
  g_main_loop_run(impl.loop);
  openPicker = nullptr;
  g_main_loop_unref(impl.loop);
  impl.loop = nullptr;
  // A handler left behind would keep reaching a window that is gone.
  if (impl.listeningForUpdates) hooks.updates->setOnAvailable({});
  if (leaveFront) leaveFront();
  impl.leave();
  gtk_widget_hide(impl.window);
  gtk_style_context_remove_provider_for_screen(gtk_widget_get_screen(impl.window), GTK_STYLE_PROVIDER(impl.style));
  g_object_unref(impl.style);
  gtk_widget_destroy(impl.window);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  return impl.result;
}

bool StartupPickerWindow::closeAsQuit() {
  if (!openPicker) return false;
  openPicker->finish({Result::Kind::quit, {}});
  return true;
}

GtkWidget* StartupPickerWindow::Impl::widgetFor(Button button) const {
  switch (button) {
    case Button::newSession:
      return newButton;
    case Button::defaultSession:
      return defaultButton;
    case Button::openSession:
      return openButton;
    case Button::quit:
      return quitButton;
    case Button::recentHeader:
      return header;
    case Button::updatePill:
      return pill;
  }
  return nullptr;
}

void StartupPickerWindow::press(Button button) {
  GtkWidget* widget = impl_.widgetFor(button);
  if (widget && gtk_widget_is_sensitive(widget)) gtk_button_clicked(GTK_BUTTON(widget));
}

void StartupPickerWindow::setLook(Button button, Look look) {
  GtkWidget* widget = impl_.widgetFor(button);
  if (!widget) return;
  gtk_widget_unset_state_flags(widget, GtkStateFlags(GTK_STATE_FLAG_PRELIGHT | GTK_STATE_FLAG_ACTIVE));
  if (look != Look::rest) gtk_widget_set_state_flags(widget, GTK_STATE_FLAG_PRELIGHT, FALSE);
  if (look == Look::pressed) gtk_widget_set_state_flags(widget, GTK_STATE_FLAG_ACTIVE, FALSE);
}

namespace {

// The window as it paints now, at its size.
cairo_surface_t* drawnWindow(GtkWidget* window) {
  int width = gtk_widget_get_allocated_width(window), height = gtk_widget_get_allocated_height(window);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, std::max(width, 1), std::max(height, 1));
  cairo_t* cr = cairo_create(surface);
  gtk_widget_draw(window, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  return surface;
}

}  // namespace

bool StartupPickerWindow::writeSnapshot(const std::string& pngPath) const {
  cairo_surface_t* surface = drawnWindow(impl_.window);
  bool written = cairo_surface_write_to_png(surface, pngPath.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return written;
}

std::optional<std::array<int, 3>> StartupPickerWindow::colourAt(Button button, int x, int y) const {
  GtkWidget* widget = impl_.widgetFor(button);
  int wx = 0, wy = 0;
  if (!widget || !gtk_widget_translate_coordinates(widget, impl_.window, x, y, &wx, &wy)) return std::nullopt;
  cairo_surface_t* surface = drawnWindow(impl_.window);
  std::optional<std::array<int, 3>> colour;
  if (wx >= 0 && wy >= 0 && wx < cairo_image_surface_get_width(surface) &&
      wy < cairo_image_surface_get_height(surface)) {
    const unsigned char* data = cairo_image_surface_get_data(surface);
    uint32_t pixel;
    std::memcpy(&pixel, data + size_t(wy) * size_t(cairo_image_surface_get_stride(surface)) + size_t(wx) * 4, 4);
    colour = std::array<int, 3>{int((pixel >> 16) & 0xff), int((pixel >> 8) & 0xff), int(pixel & 0xff)};
  }
  cairo_surface_destroy(surface);
  return colour;
}

std::array<int, 2> StartupPickerWindow::size(Button button) const {
  GtkWidget* widget = impl_.widgetFor(button);
  if (!widget) return {0, 0};
  return {gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
}

StartupPickerWindow::Picture StartupPickerWindow::picture() const {
  cairo_surface_t* surface = drawnWindow(impl_.window);
  Picture out;
  out.width = cairo_image_surface_get_width(surface);
  out.height = cairo_image_surface_get_height(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const auto stride = size_t(cairo_image_surface_get_stride(surface));
  out.pixels.reserve(size_t(out.width) * size_t(out.height));
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      uint32_t pixel;
      std::memcpy(&pixel, data + size_t(y) * stride + size_t(x) * 4, 4);
      out.pixels.push_back({int((pixel >> 16) & 0xff), int((pixel >> 8) & 0xff), int(pixel & 0xff)});
    }
  }
  cairo_surface_destroy(surface);
  return out;
}

StartupPickerWindow::Area StartupPickerWindow::area(Text text) const {
  GtkWidget* widget = text == Text::hint ? impl_.hint : gtk_bin_get_child(GTK_BIN(impl_.newButton));
  int x = 0, y = 0;
  if (!widget || !gtk_widget_get_visible(widget) ||
      !gtk_widget_translate_coordinates(widget, impl_.window, 0, 0, &x, &y))
    return {};
  return {x, y, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
}

StartupPickerWindow::Area StartupPickerWindow::frame() const {
  GdkWindow* window = gtk_widget_get_window(impl_.window);
  if (!window) return {};
  GdkRectangle r;
  gdk_window_get_frame_extents(window, &r);
  return {r.x, r.y, r.width, r.height};
}

StartupPickerWindow::Area StartupPickerWindow::workArea() const {
  GdkWindow* window = gtk_widget_get_window(impl_.window);
  if (!window) return {};
  GdkRectangle r;
  gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gdk_window_get_display(window), window), &r);
  return {r.x, r.y, r.width, r.height};
}

std::array<int, 2> StartupPickerWindow::iconSize() const {
  return {gtk_widget_get_allocated_width(impl_.icon), gtk_widget_get_allocated_height(impl_.icon)};
}

double StartupPickerWindow::windowOpacity() const { return gtk_widget_get_opacity(impl_.window); }

void StartupPickerWindow::pickRow(size_t index) {
  if (index < impl_.rows.size()) gtk_button_clicked(GTK_BUTTON(impl_.rows[index]));
}

void StartupPickerWindow::setFilterText(const std::string& text) {
  if (impl_.filterEntry) gtk_entry_set_text(GTK_ENTRY(impl_.filterEntry), text.c_str());
}

std::vector<std::string> StartupPickerWindow::shownRowTitles() const {
  std::vector<std::string> titles;
  for (GtkWidget* row : impl_.rows) {
    if (!gtk_widget_get_visible(row)) continue;
    auto* title = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(row), "tambrelix-title"));
    titles.emplace_back(gtk_label_get_text(GTK_LABEL(title)));
  }
  return titles;
}

bool StartupPickerWindow::recentListShown() const {
  return impl_.recentContainer && gtk_widget_get_visible(impl_.recentContainer);
}

bool StartupPickerWindow::updatePillShown() const { return gtk_widget_get_visible(impl_.pill); }

std::string StartupPickerWindow::statusText() const { return gtk_label_get_text(GTK_LABEL(impl_.status)); }

void StartupPickerWindow::present(const std::string& activationToken) {
  GtkWindow* window = GTK_WINDOW(impl_.window);
  if (!activationToken.empty()) gtk_window_set_startup_id(window, activationToken.c_str());
  gtk_window_present_with_time(window, GDK_CURRENT_TIME);
}

bool StartupPickerWindow::isActive() const { return gtk_window_is_active(GTK_WINDOW(impl_.window)); }

void StartupPickerWindow::setUrgent(bool urgent) { gtk_window_set_urgency_hint(GTK_WINDOW(impl_.window), urgent); }

bool StartupPickerWindow::isUrgent() const { return gtk_window_get_urgency_hint(GTK_WINDOW(impl_.window)); }

int StartupPickerWindow::ask(const std::string& message, const std::string& informative,
                             const std::vector<std::string>& buttons) {
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(impl_.window), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "%s", message.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", informative.c_str());
  for (size_t i = 0; i < buttons.size(); ++i) gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), int(i));
  const int answer = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return answer >= 0 && size_t(answer) < buttons.size() ? answer : -1;
}
