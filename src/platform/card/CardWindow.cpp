/*
 * Shows a borderless GTK window whose picture comes from a paint handler, and passes mouse, key,
 * tooltip and drag signals on to the caller's handlers. Sizes and positions inside the card are in
 * its own units and are multiplied by the scale to get pixels, while places on the screen are in
 * pixels. The signal callbacks get a raw pointer to the card's state, so that state must outlive
 * the widgets. The cards also share one list, through which they stop being kept above other
 * windows while a modal window shows. An inline text field can be laid over the picture, and it is
 * the only time the card accepts keyboard focus.
 */
#include "platform/card/CardWindow.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

// Held on the heap so that its address stays fixed: the signal connections and the list of live
// cards keep this pointer.
struct CardWindow::Impl {
  GtkWidget* window = nullptr;
  GtkWidget* area = nullptr;
  double width = 0, height = 0, scale = 1;
  Handlers handlers;
  // Null while no field is open; closeEditor() clears it before the widget itself is destroyed.
  GtkWidget* editor = nullptr;
  bool editorFocused = false;
  Editor editorHandlers;
  std::function<std::string(double, double)> toolTips;
  std::vector<std::string> dragURIs;
  // Set by the drag-failed signal, which GTK sends before drag-end, where the outcome is reported.
  bool dragFailed = false;
  // The last keep-above state asked of the window manager. It starts true to match the
  // constructor's call.
  bool keptAbove = true;

  // At scale 1.5, a press at pixel 150 is reported at 100.
  double points(double pixels) const { return pixels / scale; }
};

namespace {

using Impl = CardWindow::Impl;

// Paints the whole picture afresh on a canvas in pixels, rounded up so that no edge is cut: 101
// units at scale 1.25 make 126.25, hence 127 pixels.
gboolean onDraw(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  Canvas canvas(int(std::ceil(self->width * self->scale)), int(std::ceil(self->height * self->scale)));
  canvas.scale(self->scale, self->scale);
  if (self->handlers.paint) self->handlers.paint(canvas);
  // SOURCE replaces the pixels, alpha included. Blending over the old ones would lose the
  // transparency where the card paints nothing.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, static_cast<cairo_surface_t*>(canvas.cairoSurface()), 0, 0);
  cairo_paint(cr);
  return TRUE;
}

gboolean onPress(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  // GDK sends the plain presses of a double click as well, so the handler sees clicks of 1, 1 and
  // then 2. The extra triple-press event is dropped, though the third plain press still arrives as
  // 1.
  if (event->button != 1 || event->type == GDK_3BUTTON_PRESS) return TRUE;
  int clicks = event->type == GDK_2BUTTON_PRESS ? 2 : 1;
  if (self->handlers.pressed)
    self->handlers.pressed(self->points(event->x), self->points(event->y), clicks,
                           (event->state & GDK_CONTROL_MASK) != 0);
  return TRUE;
}

gboolean onRelease(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  // A press reports Control, but a release reports Mod1, normally the Alt key, as held at the
  // moment of letting go.
  if (event->button == 1 && self->handlers.released)
    self->handlers.released(self->points(event->x), self->points(event->y), (event->state & GDK_MOD1_MASK) != 0);
  return TRUE;
}

gboolean onMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (self->handlers.moved) self->handlers.moved(self->points(event->x), self->points(event->y));
  return TRUE;
}

gboolean onScroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  double dx = 0, dy = 0;
  // Smooth devices deliver deltas; a classic wheel only gives a direction, which counts as 3 per
  // step. A step up is -3 here and reaches the handler as 3; a sideways step gives 0.
  if (!gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(event), &dx, &dy))
    dy = event->direction == GDK_SCROLL_UP ? -3 : event->direction == GDK_SCROLL_DOWN ? 3 : 0;
  // Upwards lengthens, as on the other platform's scrolling.
  if (self->handlers.scrolled) self->handlers.scrolled(self->points(event->x), self->points(event->y), -dy);
  return TRUE;
}

gboolean onCrossing(GtkWidget*, GdkEventCrossing* event, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (self->handlers.hovered) self->handlers.hovered(event->type == GDK_ENTER_NOTIFY);
  return FALSE;
}

// Connected to the window, so it sees Escape before a focused text field does. Without an escape
// handler the key travels on, to onEditorKey() when the field has the focus.
gboolean onKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (event->keyval != GDK_KEY_Escape || !self->handlers.escape) return FALSE;
  self->handlers.escape();
  return TRUE;
}

// Runs when the drop target asks for the data. The array only borrows the strings in dragURIs and
// must end in a null pointer, which is how GTK finds its end.
void onDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  std::vector<gchar*> uris;
  for (auto& uri : self->dragURIs) uris.push_back(uri.data());
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(selection, uris.data());
}

gboolean onDragFailed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer data) {
  static_cast<Impl*>(data)->dragFailed = true;
  // FALSE keeps GTK's own handling of a failed drag.
  return FALSE;
}

void onDragEnd(GtkWidget*, GdkDragContext*, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (self->handlers.dragEnded) self->handlers.dragEnded(!self->dragFailed);
}

gboolean onQueryTooltip(GtkWidget*, gint x, gint y, gboolean, GtkTooltip* tooltip, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  // Answering FALSE leaves the question to GTK's default handler, which shows the text given to
  // setToolTip(), if there is one.
  if (!self->toolTips) return FALSE;
  std::string text = self->toolTips(self->points(x), self->points(y));
  if (text.empty()) return FALSE;
  gtk_tooltip_set_text(tooltip, text.c_str());
  return TRUE;
}

void onEditorChanged(GtkEditable* editable, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (self->editorHandlers.changed) self->editorHandlers.changed(gtk_entry_get_text(GTK_ENTRY(editable)));
}

void onEditorActivate(GtkEntry*, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (self->editorHandlers.activated) self->editorHandlers.activated();
}

// Escape is reported and consumed, but the field stays open until closeEditor() is called.
gboolean onEditorKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  if (self->editorHandlers.cancelled) self->editorHandlers.cancelled();
  return TRUE;
}

gboolean onEditorFocusIn(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<Impl*>(data)->editorFocused = true;
  return FALSE;
}

// Only a field that had the keyboard can lose it: the window may pass through a focus change of
// its own while the field opens.
gboolean onEditorFocusOut(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  if (self->editorFocused && self->editorHandlers.focusLost) self->editorHandlers.focusLost();
  return FALSE;
}

// The cards alive, to step down below a modal window while one shows.
std::vector<Impl*>& liveCards() {
  // Shared by all cards and not locked, so cards belong on the GTK thread.
  static std::vector<Impl*> cards;
  return cards;
}

bool isCard(GtkWidget* window) {
  for (Impl* card : liveCards())
    if (card->window == window) return true;
  return false;
}

// A card kept above everything could cover a dialog that blocks the program. The state is worked
// out anew from all top-level windows on each call, so several modal windows need no counting: the
// cards rise again only when the last one is gone.
void stackCards() {
  bool modalShows = false;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it; it = it->next) {
    GtkWidget* window = GTK_WIDGET(it->data);
    if (!isCard(window) && gtk_widget_get_mapped(window) && gtk_window_get_modal(GTK_WINDOW(window))) modalShows = true;
  }
  // Only the list is ours to free; the windows in it are not.
  g_list_free(windows);
  for (Impl* card : liveCards()) {
    // Already as it should be, so the window manager is not asked again.
    if (card->keptAbove == !modalShows) continue;
    card->keptAbove = !modalShows;
    gtk_window_set_keep_above(GTK_WINDOW(card->window), card->keptAbove);
  }
}

// The hook fires for widgets of any kind, so everything but windows is turned away first. GTK has
// updated the mapped state by the time it runs, so the rescan sees the window as it now is.
gboolean onWindowMapped(GSignalInvocationHint*, guint, const GValue* values, gpointer) {
  GObject* object = G_OBJECT(g_value_get_object(&values[0]));
  if (GTK_IS_WINDOW(object) && !liveCards().empty()) stackCards();
  return TRUE;  // stays
}

// Once per process: every window's map and unmap, so a modal alert from anywhere is seen.
void watchModalWindows() {
  // A second registration would run the hook twice per signal. The hooks are never removed, which
  // is why onWindowMapped() must cope with an empty list.
  static bool watching = false;
  if (watching) return;
  watching = true;
  for (const char* signal : {"map", "unmap"})
    g_signal_add_emission_hook(g_signal_lookup(signal, GTK_TYPE_WIDGET), 0, onWindowMapped, nullptr, nullptr);
}

// May be null when the seat has no pointing device; callers check.
GdkDevice* pointer(GtkWidget* widget) {
  return gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
}

}  // namespace

// Builds the window without showing it. The children are shown here, so showAt() only has to show
// the window itself.
CardWindow::CardWindow(double width, double height, double scale, Handlers handlers) : impl_(std::make_unique<Impl>()) {
  impl_->width = width;
  impl_->height = height;
  impl_->scale = scale;
  impl_->handlers = std::move(handlers);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  impl_->window = window;
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  // Showing or clicking the card must not take the keyboard from the window the user is working
  // in. openEditor() lifts this and closeEditor() restores it.
  gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window), TRUE);
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_title(GTK_WINDOW(window), "TAMBRELIX");
  // Transparent where the card does not paint, when the screen can show it.
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
    gtk_widget_set_visual(window, visual);
  // Keeps GTK from painting the theme's background behind the card.
  gtk_widget_set_app_paintable(window, TRUE);

  GtkWidget* area = gtk_drawing_area_new();
  impl_->area = area;
  gtk_widget_set_size_request(area, int(std::ceil(width * scale)), int(std::ceil(height * scale)));
  // GDK delivers only the kinds of event a widget has asked for, so a new handler on the area may
  // need its mask added here.
  gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                  GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_ENTER_NOTIFY_MASK |
                                  GDK_LEAVE_NOTIFY_MASK);
  // An overlay, so an inline editor can sit over the picture.
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), area);
  gtk_container_add(GTK_CONTAINER(window), overlay);
  gtk_widget_show(overlay);
  Impl* self = impl_.get();
  g_signal_connect(area, "draw", G_CALLBACK(onDraw), self);
  g_signal_connect(area, "button-press-event", G_CALLBACK(onPress), self);
  g_signal_connect(area, "button-release-event", G_CALLBACK(onRelease), self);
  g_signal_connect(area, "motion-notify-event", G_CALLBACK(onMotion), self);
  g_signal_connect(area, "scroll-event", G_CALLBACK(onScroll), self);
  g_signal_connect(area, "enter-notify-event", G_CALLBACK(onCrossing), self);
  g_signal_connect(area, "leave-notify-event", G_CALLBACK(onCrossing), self);
  g_signal_connect(window, "key-press-event", G_CALLBACK(onKey), self);
  g_signal_connect(area, "drag-data-get", G_CALLBACK(onDataGet), self);
  g_signal_connect(area, "drag-failed", G_CALLBACK(onDragFailed), self);
  g_signal_connect(area, "drag-end", G_CALLBACK(onDragEnd), self);
  g_signal_connect(area, "query-tooltip", G_CALLBACK(onQueryTooltip), self);
  gtk_widget_show(area);
  // Needs a widget to exist already, since signals can be looked up only once their class is
  // loaded.
  watchModalWindows();
  // Listed before stacking, so a card made while a modal window shows starts out below it.
  liveCards().push_back(impl_.get());
  stackCards();
}

CardWindow::~CardWindow() {
  auto& cards = liveCards();
  // Must come before the window is destroyed: that unmaps a shown window, and the hook would then
  // restack a card that is going away.
  cards.erase(std::remove(cards.begin(), cards.end(), impl_.get()), cards.end());
  // Destroying an open field can still emit its signals; with the handlers emptied they reach
  // nobody.
  impl_->editorHandlers = {};
  gtk_widget_destroy(impl_->window);
}

// Centres the card under the pointer, 12 pixels below it, and pushes it back inside the work area.
// With the pointer at x = 1900 and a card 300 wide on a 1920 wide area, 1750 becomes 1620.
void CardWindow::showNearPointer() {
  GtkWidget* window = impl_->window;
  int x = 0, y = 0;
  GdkDevice* device = pointer(window);
  GdkScreen* screen = nullptr;
  if (device) gdk_device_get_position(device, &screen, &x, &y);
  int w = int(std::ceil(impl_->width * impl_->scale)), h = int(std::ceil(impl_->height * impl_->scale));
  // Stands in when no monitor is found; its limits let the corner go no further than the pointer's
  // own position.
  GdkRectangle area{0, 0, x + w, y + h};
  if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(gtk_widget_get_display(window), x, y))
    gdk_monitor_get_workarea(monitor, &area);
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp
  // requires. A card wider than the work area then starts at its left edge.
  int left = std::clamp(x - w / 2, area.x, std::max(area.x, area.x + area.width - w));
  int top = std::clamp(y + 12, area.y, std::max(area.y, area.y + area.height - h));
  showAt(left, top);
}

// The top right corner, in pixels. For a work area at 0, 27 of 1920 by 1053 and a card of 300 by
// 200, left is 1920 - 300 - 8 = 1612 and top is 27 + 8 = 35.
std::pair<int, int> CardWindow::cornerPlace(const Frame& workArea, int width, int height) {
  // A status area's distance from the screen's edges.
  constexpr int margin = 8;
  int left = std::max(workArea.x, workArea.x + workArea.width - width - margin);
  // The margin shrinks when height is short: a card 1050 high in 1053 gets 3. One taller than the
  // area starts at its top.
  int top = workArea.y + std::min(margin, std::max(0, workArea.height - height));
  return {left, top};
}

// Takes the monitor at the given point, or the pointer's when no point is given, and falls back to
// the primary one.
void CardWindow::showInMonitorCorner(std::optional<std::pair<int, int>> onMonitorOf) {
  GtkWidget* window = impl_->window;
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkMonitor* monitor = nullptr;
  if (onMonitorOf) {
    monitor = gdk_display_get_monitor_at_point(display, onMonitorOf->first, onMonitorOf->second);
  } else if (GdkDevice* device = pointer(window)) {
    int x = 0, y = 0;
    gdk_device_get_position(device, nullptr, &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  // Without any monitor this stays empty, and cornerPlace() then answers 0, 0.
  GdkRectangle area{0, 0, 0, 0};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  int w = int(std::ceil(impl_->width * impl_->scale)), h = int(std::ceil(impl_->height * impl_->scale));
  auto [left, top] = cornerPlace({area.x, area.y, area.width, area.height}, w, h);
  showAt(left, top);
}

void CardWindow::showAt(int x, int y) {
  // Moved before it is shown, so it does not appear elsewhere first.
  gtk_window_move(GTK_WINDOW(impl_->window), x, y);
  gtk_widget_show(impl_->window);
}

void CardWindow::hide() { gtk_widget_hide(impl_->window); }

bool CardWindow::isShown() const { return gtk_widget_get_visible(impl_->window); }

bool CardWindow::isActive() const { return gtk_window_is_active(GTK_WINDOW(impl_->window)); }

void CardWindow::resize(double width, double height) {
  impl_->width = width;
  impl_->height = height;
  int w = int(std::ceil(width * impl_->scale)), h = int(std::ceil(height * impl_->scale));
  // A window that is not resizable takes its size from what its content requests, so the area's
  // request is what changes it.
  gtk_widget_set_size_request(impl_->area, w, h);
  gtk_window_resize(GTK_WINDOW(impl_->window), w, h);
}

void CardWindow::redraw() { gtk_widget_queue_draw(impl_->area); }

void CardWindow::setOpacity(double opacity) { gtk_widget_set_opacity(impl_->window, std::clamp(opacity, 0.0, 1.0)); }

void CardWindow::setToolTip(const std::string& text) { gtk_widget_set_tooltip_text(impl_->area, text.c_str()); }

// In screen pixels, not the card's units. There is none until the window is mapped, as its place
// is not settled before.
std::optional<CardWindow::Frame> CardWindow::frame() const {
  GdkWindow* window = gtk_widget_get_window(impl_->window);
  if (!window || !gtk_widget_get_mapped(impl_->window)) return std::nullopt;
  Frame frame;
  gdk_window_get_origin(window, &frame.x, &frame.y);
  frame.width = gtk_widget_get_allocated_width(impl_->area);
  frame.height = gtk_widget_get_allocated_height(impl_->area);
  return frame;
}

bool CardWindow::keptAbove() const { return impl_->keptAbove; }

void CardWindow::setToolTips(std::function<std::string(double x, double y)> provider) {
  impl_->toolTips = std::move(provider);
  // GTK asks for a tooltip only while this flag is set, so an empty provider turns tooltips off.
  gtk_widget_set_has_tooltip(impl_->area, impl_->toolTips != nullptr);
}

void CardWindow::setGrabbing(bool grabbing) {
  GdkWindow* window = gtk_widget_get_window(impl_->area);
  // Before the area is realized there is no window to carry a cursor, and the request is not
  // remembered.
  if (!window) return;
  GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(window), grabbing ? "grabbing" : "grab");
  gdk_window_set_cursor(window, cursor);
  // The cursor is null when the theme has none of that name. The window keeps its own reference,
  // so ours is dropped.
  if (cursor) g_object_unref(cursor);
}

void CardWindow::openEditor(double x, double y, double width, double height, const std::string& text, Editor editor) {
  // At most one field is open at a time.
  closeEditor();
  double scale = impl_->scale;
  GtkWidget* entry = gtk_entry_new();
  impl_->editor = entry;
  impl_->editorFocused = false;
  impl_->editorHandlers = std::move(editor);
  // Set before the signals are connected, so the opening text is not reported as a change.
  gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry), "sec");
  gtk_entry_set_alignment(GTK_ENTRY(entry), 1.0);
  gtk_entry_set_has_frame(GTK_ENTRY(entry), FALSE);
  // An entry's default width would exceed a small field; one character lets the size request below
  // decide.
  gtk_entry_set_width_chars(GTK_ENTRY(entry), 1);
  gtk_widget_set_halign(entry, GTK_ALIGN_START);
  gtk_widget_set_valign(entry, GTK_ALIGN_START);
  // With start alignment, the margins place the field: x = 30 at scale 2 puts it 60 pixels from
  // the left.
  gtk_widget_set_margin_start(entry, int(x * scale));
  gtk_widget_set_margin_top(entry, int(y * scale));
  gtk_widget_set_size_request(entry, int(width * scale), int(height * scale));
  Impl* self = impl_.get();
  g_signal_connect(entry, "changed", G_CALLBACK(onEditorChanged), self);
  g_signal_connect(entry, "activate", G_CALLBACK(onEditorActivate), self);
  g_signal_connect(entry, "key-press-event", G_CALLBACK(onEditorKey), self);
  g_signal_connect(entry, "focus-in-event", G_CALLBACK(onEditorFocusIn), self);
  g_signal_connect(entry, "focus-out-event", G_CALLBACK(onEditorFocusOut), self);
  gtk_overlay_add_overlay(GTK_OVERLAY(gtk_bin_get_child(GTK_BIN(impl_->window))), entry);
  gtk_widget_show(entry);
  // Focus must be allowed before the window is presented, or the field would not get the keyboard.
  gtk_window_set_accept_focus(GTK_WINDOW(impl_->window), TRUE);
  gtk_window_present(GTK_WINDOW(impl_->window));
  gtk_widget_grab_focus(entry);
  // Selects the whole text, so typing replaces it.
  gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);
}

void CardWindow::closeEditor() {
  GtkWidget* entry = impl_->editor;
  if (!entry) return;
  impl_->editor = nullptr;
  impl_->editorHandlers = {};
  // Disconnected before hiding, because hiding a focused field makes it lose the focus and would
  // report focusLost for a deliberate close. Matching by data removes all the field's connections
  // at once.
  g_signal_handlers_disconnect_by_data(entry, impl_.get());
  gtk_widget_hide(entry);
  // Later: this may run inside one of the field's own signals.
  g_idle_add(
      [](gpointer data) {
        gtk_widget_destroy(GTK_WIDGET(data));
        return G_SOURCE_REMOVE;
      },
      entry);
  gtk_window_set_accept_focus(GTK_WINDOW(impl_->window), FALSE);
}

// Asks the device for its state now instead of tracking press and release events. Only the button
// mask matters, so the root window serves when the card has none yet.
bool CardWindow::primaryButtonHeld() const {
  GdkWindow* window = gtk_widget_get_window(impl_->window);
  GdkDevice* device = pointer(impl_->window);
  if (!device) return false;
  GdkModifierType mask{};
  if (window)
    gdk_window_get_device_position(window, device, nullptr, nullptr, &mask);
  else
    gdk_window_get_device_position(gdk_get_default_root_window(), device, nullptr, nullptr, &mask);
  return (mask & GDK_BUTTON1_MASK) != 0;
}

// Starts a copy drag of the files as URIs. True means only that it began; the outcome comes later
// through dragEnded.
bool CardWindow::beginDrag(const std::vector<std::string>& files, double width, double height,
                           const std::function<void(Canvas&)>& paintImage) {
  GtkWidget* area = impl_->area;
  if (!gtk_widget_get_realized(area) || files.empty()) return false;
  impl_->dragURIs.clear();
  for (const auto& file : files)
    if (gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr)) {
      impl_->dragURIs.emplace_back(uri);
      g_free(uri);
    }
  if (impl_->dragURIs.empty()) return false;
  int x = 0, y = 0;
  if (GdkDevice* device = pointer(area))
    gdk_window_get_device_position(gtk_widget_get_window(area), device, &x, &y, nullptr);
  // Clears the result of an earlier drag, which would otherwise be reported for this one.
  impl_->dragFailed = false;
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  // No event is at hand to start from, so button 1 and the pointer's position in the area are
  // given instead.
  GdkDragContext* context = gtk_drag_begin_with_coordinates(area, targets, GDK_ACTION_COPY, 1, nullptr, x, y);
  gtk_target_list_unref(targets);
  if (!context) return false;
  if (paintImage) {
    double scale = impl_->scale;
    Canvas image(int(std::ceil(width * scale)), int(std::ceil(height * scale)));
    image.scale(scale, scale);
    paintImage(image);
    auto* surface = static_cast<cairo_surface_t*>(image.cairoSurface());
    // The offset puts the image's centre under the pointer: an image of 200 by 60 at scale 1 is
    // shifted by -100, -30.
    cairo_surface_set_device_offset(surface, -width * scale / 2, -height * scale / 2);
    gtk_drag_set_icon_surface(context, surface);
  }
  return true;
}
