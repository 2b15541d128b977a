#include "platform/ui/FXEditorWindowController.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "platform/files/Folders.h"
#include "platform/formats/JsonDecode.h"
#include "platform/plugins/PluginInstance.h"
#include "platform/queues/Log.h"
#include "platform/ui/PluginScrollHost.h"
#include "platform/ui/PluginViews.h"

namespace {

struct Editor {
  uint64_t id = 0;  // never reused within a run
  GtkWidget* window = nullptr;
  std::unique_ptr<PluginScrollHost> host;
  std::shared_ptr<PluginInstance> unit;
  int requestedWidth = 0, requestedHeight = 0;
  bool configured = false;
};

// The screen's usable area less a margin (1560 x 940 without a screen).
std::pair<int, int> screenLimits() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return {1560, 940};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return {area.width - 40, area.height - 60};
}

std::optional<GdkRectangle> workArea(GtkWidget* window) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* gdk = gtk_widget_get_window(window)) monitor = gdk_display_get_monitor_at_window(display, gdk);
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return area;
}

}  // namespace

struct FXEditorWindowController::Impl {
  FXEditorWindowController* owner = nullptr;
  bool toolkit = false;
  std::map<int, std::shared_ptr<Editor>> windows;
  std::map<int, std::string> unitKeys;
  std::set<uint64_t> userResized;
  std::set<uint64_t> ownView;
  uint64_t nextId = 1;
  // Editors waiting for their view, by slot (a second present meanwhile adds nothing).
  std::set<int> pending;
  // Editors float over our windows only while the application is active, as palettes do: the
  // ones shown when no window of ours has the focus any more hide until one has it again.
  bool applicationActive = true;
  std::map<uint64_t, std::pair<int, int>> hiddenWhileInactive;  // by editor id: where it stood
  guint activityCheck = 0;
  bool watchingActivity = false;

  std::shared_ptr<Editor> byId(uint64_t id) const {
    for (const auto& [slot, editor] : windows)
      if (editor->id == id) return editor;
    return nullptr;
  }
  std::optional<int> slotOf(GtkWidget* window) const {
    for (const auto& [slot, editor] : windows)
      if (editor->window == window) return slot;
    return std::nullopt;
  }

  static std::string key(const PluginInstance& unit) {
    ComponentCode code = unit.code();
    return "fxEditorSize." + std::to_string(code.type) + "." + std::to_string(code.subtype) + "." +
           std::to_string(code.manufacturer);
  }
  std::optional<std::pair<double, double>> savedSize(const std::string& key) const {
    auto defaults = owner->readSizes ? owner->readSizes() : JsonDecode::objectInFile(Folders::defaultsFile());
    auto value = defaults.find(key);
    if (value == defaults.end() || !value->is_array() || value->size() != 2 || !(*value)[0].is_number() ||
        !(*value)[1].is_number())
      return std::nullopt;
    return std::pair{(*value)[0].get<double>(), (*value)[1].get<double>()};
  }
  void saveSize(int slot, const Editor& editor) {
    auto key = unitKeys.find(slot);
    if (key == unitKeys.end() || !owner->storeSize) return;
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(editor.window), &width, &height);
    owner->storeSize(key->second, width, height);
  }

  void keepOnScreen(GtkWidget* window) {
    auto area = workArea(window);
    if (!area) return;
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(GTK_WINDOW(window), &x, &y);
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    int left = std::min(std::max(x, area->x), std::max(area->x, area->x + area->width - width));
    int top = std::min(std::max(y, area->y), std::max(area->y, area->y + area->height - height));
    gtk_window_move(GTK_WINDOW(window), left, top);
  }

  // Centred over the main window (another visible window of the application), else the screen.
  void place(GtkWidget* window) {
    GtkWidget* anchor = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* item = all; item; item = item->next) {
      auto* candidate = GTK_WIDGET(item->data);
      if (candidate == window || !gtk_widget_get_visible(candidate)) continue;
      if (gtk_window_get_window_type(GTK_WINDOW(candidate)) != GTK_WINDOW_TOPLEVEL) continue;
      if (slotOf(candidate)) continue;
      anchor = candidate;
      break;
    }
    g_list_free(all);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    if (anchor) {
      int ax = 0, ay = 0, aw = 0, ah = 0;
      gtk_window_get_position(GTK_WINDOW(anchor), &ax, &ay);
      gtk_window_get_size(GTK_WINDOW(anchor), &aw, &ah);
      gtk_window_move(GTK_WINDOW(window), ax + aw / 2 - width / 2, ay + ah / 2 - height / 2);
    } else if (auto area = workArea(window)) {
      gtk_window_move(GTK_WINDOW(window), area->x + (area->width - width) / 2, area->y + (area->height - height) / 2);
    }
    keepOnScreen(window);
  }

  void applySize(Editor& editor, int width, int height) {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(editor.window), &x, &y);
    editor.requestedWidth = width;
    editor.requestedHeight = height;
    gtk_window_resize(GTK_WINDOW(editor.window), width, height);
    gtk_window_move(GTK_WINDOW(editor.window), x, y);  // the top-left corner stays
    keepOnScreen(editor.window);
  }

  void refit(uint64_t id) {
    auto editor = byId(id);
    if (!editor || !gtk_widget_get_visible(editor->window) || userResized.count(id)) return;
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(editor->window), &width, &height);
    if (ownView.count(id)) {
      auto [maxWidth, maxHeight] = screenLimits();
      auto natural = editor->host->naturalSize(maxWidth, maxHeight);
      if (natural && (std::abs(natural->first - width) > 1 || std::abs(natural->second - height) > 1))
        applySize(*editor, natural->first, natural->second);
      return;
    }
    // Generic editors only grow.
    auto [fitWidth, fitHeight] = editor->host->fittingSize();
    if (fitWidth > 1 && fitHeight > 1 && (width < fitWidth - 1 || height < fitHeight - 1))
      applySize(*editor, std::max(width, fitWidth), std::max(height, fitHeight));
  }

  void refitSoon(uint64_t id, double seconds) {
    struct Refit {
      Impl* impl;
      uint64_t id;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, guint(seconds * 1000),
        [](gpointer data) -> gboolean {
          auto* refit = static_cast<Refit*>(data);
          if (shared().impl_.get() == refit->impl) refit->impl->refit(refit->id);
          return G_SOURCE_REMOVE;
        },
        new Refit{this, id}, [](gpointer data) { delete static_cast<Refit*>(data); });
  }

  void requestView(int slot, std::shared_ptr<PluginInstance> unit, std::string title, int attemptsLeft) {
    GtkWidget* view = PluginViews::ownView(unit);
    if (view || attemptsLeft < 2) {
      open(slot, std::move(unit), title, view);
      return;
    }
    struct Retry {
      Impl* impl;
      int slot;
      std::shared_ptr<PluginInstance> unit;
      std::string title;
      int attemptsLeft;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 300,
        [](gpointer data) -> gboolean {
          auto* retry = static_cast<Retry*>(data);
          retry->impl->requestView(retry->slot, retry->unit, retry->title, retry->attemptsLeft - 1);
          return G_SOURCE_REMOVE;
        },
        new Retry{this, slot, std::move(unit), std::move(title), attemptsLeft},
        [](gpointer data) { delete static_cast<Retry*>(data); });
  }

  void open(int slot, std::shared_ptr<PluginInstance> unit, const std::string& title, GtkWidget* view) {
    pending.erase(slot);
    if (windows.count(slot)) return;  // presented meanwhile
    bool own = view != nullptr;
    auto editor = std::make_shared<Editor>();
    editor->id = nextId++;
    editor->unit = unit;
    editor->host = std::make_unique<PluginScrollHost>(own ? view : PluginViews::genericView(unit), !own);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    editor->window = window;
    g_object_ref_sink(window);
    if (own) ownView.insert(editor->id);
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_container_add(GTK_CONTAINER(window), editor->host->widget());
    g_object_set_data(G_OBJECT(window), "tambrelix-editor-id", GSIZE_TO_POINTER(editor->id));
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                       return shared().impl_->shouldClose(w) ? FALSE : TRUE;
                     }),
                     nullptr);
    g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget* w, GdkEventKey* event, gpointer) -> gboolean {
                       return shared().impl_->keyPressed(w, event) ? TRUE : FALSE;
                     }),
                     nullptr);
    g_signal_connect(window, "configure-event",
                     G_CALLBACK(+[](GtkWidget* w, GdkEventConfigure* event, gpointer) -> gboolean {
                       shared().impl_->configured(w, event);
                       return FALSE;
                     }),
                     nullptr);

    auto [maxWidth, maxHeight] = screenLimits();
    int width = 0, height = 0;
    auto natural = own ? editor->host->naturalSize(maxWidth, maxHeight) : std::nullopt;
    if (natural) {
      std::tie(width, height) = *natural;
    } else {
      double saved = 0;
      if (auto size = savedSize(key(*unit))) saved = size->first;
      int w = int(std::max(saved, 560.0));
      int h = std::max(editor->host->flowingContentHeight(w), 380);
      width = std::min(w, maxWidth);
      height = std::min(h, maxHeight);
    }
    gtk_widget_set_size_request(window, 360, 240);
    editor->requestedWidth = width;
    editor->requestedHeight = height;
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_window_resize(GTK_WINDOW(window), width, height);
    place(window);
    windows[slot] = editor;
    unitKeys[slot] = key(*unit);
    watchActivity();
    presenting();
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    for (double delay : {0.05, 0.3, 0.8, 1.5}) refitSoon(editor->id, delay);
  }

  // Focus passes between two of our windows as a loss and a gain: a short wait sees the result.
  void watchActivity() {
    if (watchingActivity) return;
    watchingActivity = true;
    for (const char* name : {"focus-in-event", "focus-out-event", "window-state-event"})
      g_signal_add_emission_hook(
          g_signal_lookup(name, GTK_TYPE_WIDGET), 0,
          [](GSignalInvocationHint*, guint, const GValue* params, gpointer) -> gboolean {
            if (GTK_IS_WINDOW(g_value_get_object(&params[0]))) shared().impl_->checkActivitySoon();
            return TRUE;
          },
          nullptr, nullptr);
  }
  void checkActivitySoon() {
    if (activityCheck) return;
    activityCheck = g_timeout_add(
        100,
        [](gpointer) -> gboolean {
          auto& impl = *shared().impl_;
          impl.activityCheck = 0;
          impl.checkActivity();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
  static bool anyWindowActive() {
    bool active = false;
    GList* all = gtk_window_list_toplevels();
    for (GList* item = all; item; item = item->next) active = active || gtk_window_is_active(GTK_WINDOW(item->data));
    g_list_free(all);
    return active;
  }
  void checkActivity() { setActive(anyWindowActive()); }
  // Presenting an editor activates the application: a look still waiting must not hide it.
  void presenting() {
    if (activityCheck) g_source_remove(activityCheck);
    activityCheck = 0;
    setActive(true);
  }
  void setActive(bool active) {
    if (active == applicationActive) return;
    applicationActive = active;
    if (!active) {
      for (const auto& [slot, editor] : windows) {
        if (!gtk_widget_get_visible(editor->window)) continue;
        auto& place = hiddenWhileInactive[editor->id];
        gtk_window_get_position(GTK_WINDOW(editor->window), &place.first, &place.second);
        gtk_widget_hide(editor->window);
      }
      return;
    }
    // A window manager may place a window shown again anew: it goes back where it stood.
    for (const auto& [id, place] : hiddenWhileInactive) {
      auto editor = byId(id);
      if (!editor) continue;
      gtk_window_move(GTK_WINDOW(editor->window), place.first, place.second);
      gtk_widget_show(editor->window);
    }
    hiddenWhileInactive.clear();
  }

  // A user's close hides the editor; it stays ready for the next present.
  bool shouldClose(GtkWidget* window) {
    auto slot = slotOf(window);
    if (!slot) return true;
    if (owner->onEditorClosed) owner->onEditorClosed(*slot);
    saveSize(*slot, *windows[*slot]);
    gtk_widget_hide(window);
    // A close that lands while the application is inactive stays closed when it comes back.
    hiddenWhileInactive.erase(windows[*slot]->id);
    return false;
  }

  bool keyPressed(GtkWidget* window, GdkEventKey* event) {
    if (!slotOf(window) || event->keyval != GDK_KEY_space) return false;
    const guint held = guint(GDK_SHIFT_MASK) | guint(GDK_CONTROL_MASK) | guint(GDK_MOD1_MASK) | guint(GDK_SUPER_MASK) |
                       guint(GDK_META_MASK);
    if (event->state & held) return false;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
    if (focus && GTK_IS_EDITABLE(focus)) return false;
    if (owner->onShortcut) owner->onShortcut("Space");
    return true;
  }

  // A size the editor did not ask for came from the user: no refit touches the window again.
  void configured(GtkWidget* window, GdkEventConfigure* event) {
    auto slot = slotOf(window);
    if (!slot) return;
    Editor& editor = *windows[*slot];
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    (void)event;
    if (!editor.configured) {
      editor.configured = true;
      return;
    }
    if (std::abs(width - editor.requestedWidth) > 2 || std::abs(height - editor.requestedHeight) > 2)
      userResized.insert(editor.id);
  }

  // The content goes first, while the window still stands (an embedded UI unrealizes cleanly).
  void destroy(Editor& editor) {
    hiddenWhileInactive.erase(editor.id);
    if (editor.host) gtk_container_remove(GTK_CONTAINER(editor.window), editor.host->widget());
    gtk_widget_destroy(editor.window);
    g_object_unref(editor.window);
    editor.window = nullptr;
  }
};

FXEditorWindowController& FXEditorWindowController::shared() {
  static FXEditorWindowController* controller = new FXEditorWindowController();
  return *controller;
}

FXEditorWindowController::FXEditorWindowController() : impl_(std::make_unique<Impl>()) {
  impl_->owner = this;
  impl_->toolkit = gtk_init_check(nullptr, nullptr);
  if (!impl_->toolkit) Log::write("TAMBRELIX: FXEditorWindowController - no display, editors cannot open");
}

FXEditorWindowController::~FXEditorWindowController() = default;

void FXEditorWindowController::present(int slot, std::shared_ptr<PluginInstance> unit, const std::string& title) {
  if (!impl_->toolkit || !unit) return;
  impl_->presenting();
  auto existing = impl_->windows.find(slot);
  if (existing != impl_->windows.end()) {
    gtk_widget_show(existing->second->window);
    gtk_window_present(GTK_WINDOW(existing->second->window));
    return;
  }
  if (!impl_->pending.insert(slot).second) return;
  impl_->requestView(slot, std::move(unit), title, 4);
}

void FXEditorWindowController::remapForChainChange(bool seam, const std::map<int, int>& mapping) {
  const int base = seam ? 1000 : 0;
  auto ours = [seam](int slot) { return seam ? slot >= 1000 : slot < 1000; };
  std::map<int, std::shared_ptr<Editor>> windows;
  std::map<int, std::string> keys;
  for (const auto& [slot, editor] : impl_->windows)
    if (!ours(slot)) windows[slot] = editor;
  for (const auto& [slot, key] : impl_->unitKeys)
    if (!ours(slot)) keys[slot] = key;
  for (const auto& [slot, editor] : impl_->windows) {
    if (!ours(slot)) continue;
    auto to = mapping.find(slot - base);
    if (to != mapping.end()) {
      windows[to->second + base] = editor;
      auto key = impl_->unitKeys.find(slot);
      if (key != impl_->unitKeys.end()) keys[to->second + base] = key->second;
      continue;
    }
    impl_->saveSize(slot, *editor);
    impl_->destroy(*editor);
  }
  impl_->windows = std::move(windows);
  impl_->unitKeys = std::move(keys);
}

void FXEditorWindowController::closeAll() {
  auto windows = impl_->windows;
  for (const auto& [slot, editor] : windows) {
    if (onEditorClosed) onEditorClosed(slot);
    impl_->saveSize(slot, *editor);
    impl_->destroy(*editor);
  }
  impl_->windows.clear();
  impl_->unitKeys.clear();
}

std::string FXEditorWindowController::debugSummary() const {
  std::string text;
  for (const auto& [slot, editor] : impl_->windows) {
    int width = 0, height = 0;
    GdkWindow* gdk = gtk_widget_get_window(editor->window);
    if (gdk && gtk_widget_get_visible(editor->window)) {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      width = frame.width;
      height = frame.height;
    } else {
      gtk_window_get_size(GTK_WINDOW(editor->window), &width, &height);
    }
    if (!text.empty()) text += "; ";
    text += "slot " + std::to_string(slot) +
            ": visible=" + (gtk_widget_get_visible(editor->window) ? "true" : "false") +
            " frame=" + std::to_string(width) + "x" + std::to_string(height) +
            " content=" + (editor->host ? PluginScrollHost::typeName : "nil");
  }
  return text;
}
