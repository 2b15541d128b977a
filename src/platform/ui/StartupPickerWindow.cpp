#include "platform/ui/StartupPickerWindow.h"

#include <gtk/gtk.h>

struct StartupPickerWindow::Impl {
  const Content& content;
  const Hooks& hooks;
  GtkWidget* window = nullptr;
  GtkWidget* newButton = nullptr;
  GtkWidget* defaultButton = nullptr;
  GtkWidget* openButton = nullptr;
  GtkWidget* quitButton = nullptr;
  GtkWidget* header = nullptr;
  GtkWidget* recentContainer = nullptr;
  GtkWidget* filterEntry = nullptr;
  GtkWidget* pillSeparator = nullptr;
  GtkWidget* pill = nullptr;
  GtkWidget* status = nullptr;
  std::vector<GtkWidget*> rows;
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
    gtk_button_set_label(GTK_BUTTON(header), (folded ? content.headerFolded : content.headerUnfolded).c_str());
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
  void build();
};

namespace {

using Impl = StartupPickerWindow::Impl;

// The picker is modal: at most one is open.
Impl* openPicker = nullptr;

GtkWidget* pillButton(const char* label, const char* styleClass) {
  GtkWidget* button = gtk_button_new_with_label(label);
  gtk_widget_set_size_request(button, 320, -1);
  gtk_style_context_add_class(gtk_widget_get_style_context(button), styleClass);
  return button;
}

GtkWidget* label(const std::string& text, const char* styleClass) {
  GtkWidget* widget = gtk_label_new(text.c_str());
  gtk_style_context_add_class(gtk_widget_get_style_context(widget), styleClass);
  return widget;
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

std::string css(bool light) {
  const char* brand = light ? "rgb(74,90,192)" : "rgb(169,182,232)";
  const char* text = light ? "rgb(20,20,22)" : "rgb(245,245,244)";
  const char* muted = light ? "rgb(131,131,138)" : "rgb(140,140,145)";
  const char* pill = light ? "rgb(154,111,20)" : "rgb(206,166,94)";
  const char* backdrop = light ? "linear-gradient(rgba(74,90,192,0.07), transparent 45%, rgba(0,0,0,0.05))"
                               : "linear-gradient(rgba(169,182,232,0.08), transparent 45%, rgba(0,0,0,0.22))";
  const char* base = light ? "rgb(236,236,240)" : "rgb(30,30,34)";
  const char* box = light ? "border: 1px solid rgba(0,0,0,0.16); background: rgba(255,255,255,0.40);"
                          : "border: 1px solid rgba(255,255,255,0.12); background: rgba(0,0,0,0.35);";
  const char* highlight = light ? "rgba(74,90,192,0.22)" : "rgba(169,182,232,0.26)";
  return std::string(".picker { background-color: ") + base + "; background-image: " + backdrop + "; color: " + text +
         "; }\n.picker .brand { color: " + brand + "; font-weight: bold; font-size: 19pt; letter-spacing: 2.6px; }\n" +
         ".picker .pill { border-radius: 999px; padding: 6px; }\n.picker .muted { color: " + muted +
         "; font-size: 10.5pt; }\n.picker .update { color: " + pill +
         "; font-weight: 600; }\n.picker .header { font-size: 10pt; font-weight: 600; }\n" +
         ".picker .build { font-size: 9.5pt; opacity: 0.28; }\n.picker .quit { font-size: 10pt; font-weight: 600; }\n" +
         ".picker .listbox { border-radius: 8px; " + box + " }\n.picker .row { border-radius: 5px; }\n" +
         ".picker .row:hover { background: " + highlight + "; }\n.picker .date { font-size: 10.5pt; opacity: 0.55; }\n";
}

}  // namespace

void StartupPickerWindow::Impl::build() {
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

  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css(content.light).c_str(), -1, nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);

  GtkWidget* stack = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_widget_set_margin_top(stack, 30);
  gtk_widget_set_margin_bottom(stack, 24);
  gtk_widget_set_margin_start(stack, 28);
  gtk_widget_set_margin_end(stack, 28);
  gtk_container_add(GTK_CONTAINER(window), stack);

  GtkWidget* name = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(name), "TAMBR<span foreground=\"#a9b6e8\">ELIX</span>");
  gtk_style_context_add_class(gtk_widget_get_style_context(name), "brand");
  gtk_widget_set_margin_bottom(name, 10);
  gtk_box_pack_start(GTK_BOX(stack), name, FALSE, FALSE, 0);

  newButton = pillButton("New Session", "pill");
  defaultButton = pillButton("Default Session", "pill");
  openButton = pillButton("Open Session\u2026", "pill");
  for (GtkWidget* button : {newButton, defaultButton, openButton}) gtk_box_pack_start(GTK_BOX(stack), button, 0, 0, 0);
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
  if (content.showHint) gtk_box_pack_start(GTK_BOX(stack), label(content.hintText, "muted"), FALSE, FALSE, 0);

  header = gtk_button_new_with_label("");
  gtk_button_set_relief(GTK_BUTTON(header), GTK_RELIEF_NONE);
  gtk_widget_set_size_request(header, 320, -1);
  gtk_style_context_add_class(gtk_widget_get_style_context(header), "header");
  gtk_widget_set_margin_top(header, 10);
  connect(
      header, "clicked", [](Impl& self) { self.toggleFolded(); }, *this);
  if (!content.rows.empty()) {
    gtk_box_pack_start(GTK_BOX(stack), header, FALSE, FALSE, 0);
    recentContainer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    if (content.showFilter) {
      filterEntry = gtk_entry_new();
      gtk_entry_set_placeholder_text(GTK_ENTRY(filterEntry), "Filter recent\u2026");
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
      GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
      GtkWidget* title = gtk_label_new(row.title.c_str());
      gtk_label_set_ellipsize(GTK_LABEL(title), PANGO_ELLIPSIZE_END);
      gtk_label_set_xalign(GTK_LABEL(title), 0);
      gtk_box_pack_start(GTK_BOX(line), title, TRUE, TRUE, 0);
      gtk_box_pack_end(GTK_BOX(line), label(row.dateText, "date"), FALSE, FALSE, 0);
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
    gtk_box_pack_start(GTK_BOX(stack), recentContainer, FALSE, FALSE, 0);
  }

  pillSeparator = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_widget_set_margin_top(pillSeparator, 12);
  pill = pillButton("\u27F3  Update available", "pill");
  gtk_style_context_add_class(gtk_widget_get_style_context(pill), "update");
  connect(
      pill, "clicked", [](Impl& self) { self.askInstall(); }, *this);
  status = label("", "muted");
  GtkWidget* separator = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_widget_set_margin_top(separator, 12);
  for (GtkWidget* widget : {pillSeparator, pill, status, separator})
    gtk_box_pack_start(GTK_BOX(stack), widget, 0, 0, 0);

  GtkWidget* bottom = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_box_pack_start(GTK_BOX(bottom), label(content.buildText, "build"), FALSE, FALSE, 0);
  quitButton = gtk_button_new_with_label("\u2715  QUIT");
  gtk_button_set_relief(GTK_BUTTON(quitButton), GTK_RELIEF_NONE);
  gtk_style_context_add_class(gtk_widget_get_style_context(quitButton), "quit");
  gtk_widget_set_tooltip_text(quitButton, "Quit TAMBRELIX (Ctrl+Q)");
  connect(
      quitButton, "clicked",
      [](Impl& self) {
        self.finish({Result::Kind::quit, {}});
      },
      *this);
  gtk_box_pack_end(GTK_BOX(bottom), quitButton, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(stack), bottom, FALSE, FALSE, 0);

  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_widget_add_accelerator(quitButton, "clicked", accelerators, GDK_KEY_q, GDK_CONTROL_MASK, GtkAccelFlags(0));
  gtk_window_add_accel_group(GTK_WINDOW(window), accelerators);
  g_object_unref(accelerators);

  gtk_widget_show_all(window);
  gtk_widget_hide(pillSeparator);
  gtk_widget_hide(pill);
  gtk_widget_hide(status);
  showFolded();
}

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
  gtk_widget_destroy(impl.window);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  return impl.result;
}

bool StartupPickerWindow::closeAsQuit() {
  if (!openPicker) return false;
  openPicker->finish({Result::Kind::quit, {}});
  return true;
}

void StartupPickerWindow::press(Button button) {
  GtkWidget* widget = nullptr;
  switch (button) {
    case Button::newSession:
      widget = impl_.newButton;
      break;
    case Button::defaultSession:
      widget = impl_.defaultButton;
      break;
    case Button::openSession:
      widget = impl_.openButton;
      break;
    case Button::quit:
      widget = impl_.quitButton;
      break;
    case Button::recentHeader:
      widget = impl_.header;
      break;
    case Button::updatePill:
      widget = impl_.pill;
      break;
  }
  if (widget && gtk_widget_is_sensitive(widget)) gtk_button_clicked(GTK_BUTTON(widget));
}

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
