/*
 * Builds one GTK window on the first show() and keeps it with its content in a single static
 * state. Both links go through onLink(), which hands the address to the caller's openURL. Before
 * the first show() the widget pointers are null, and the other functions answer for that case.
 */
#include "platform/ui/AboutWindow.h"

#include "platform/desktop/ApplicationIcon.h"

#include <gtk/gtk.h>

namespace AboutWindow {

namespace {

struct Window {
  GtkWidget* window = nullptr;
  GtkWidget* website = nullptr;
  GtkWidget* guide = nullptr;
  Content content;
};

Window& state() {
  static Window window;
  return window;
}

GtkWidget* label(const std::string& text, const char* markupClass) {
  GtkWidget* widget = gtk_label_new(text.c_str());
  gtk_label_set_justify(GTK_LABEL(widget), GTK_JUSTIFY_CENTER);
  gtk_style_context_add_class(gtk_widget_get_style_context(widget), markupClass);
  return widget;
}

// The link buttons open their address through our own opener, not the toolkit's.
gboolean onLink(GtkLinkButton* button, gpointer) {
  auto& w = state();
  const char* uri = gtk_link_button_get_uri(button);
  if (uri && w.content.openURL) w.content.openURL(uri);
  // TRUE tells GTK the link is handled, which keeps its default opener from running as well.
  return TRUE;
}

}  // namespace

void show(const Content& content) {
  auto& w = state();
  if (!w.window) {
    // Content is taken only when the window is built; a later call leaves the texts, addresses and
    // opener as they were.
    w.content = content;
    w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // An extra reference of our own, so the stored pointer stays valid even if GTK drops its
    // reference.
    g_object_ref(w.window);
    gtk_window_set_title(GTK_WINDOW(w.window), "About TAMBRELIX");
    gtk_window_set_default_size(GTK_WINDOW(w.window), 340, 320);
    gtk_window_set_resizable(GTK_WINDOW(w.window), FALSE);
    gtk_window_set_position(GTK_WINDOW(w.window), GTK_WIN_POS_CENTER);
    // Closing only hides it: the next show brings the same window back.
    g_signal_connect(w.window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_container_set_border_width(GTK_CONTAINER(box), 20);
    GtkWidget* icon = gtk_image_new_from_icon_name(ApplicationIcon::name, GTK_ICON_SIZE_DIALOG);
    // The pixel size overrides the named icon size given above.
    gtk_image_set_pixel_size(GTK_IMAGE(icon), 84);
    gtk_box_pack_start(GTK_BOX(box), icon, FALSE, FALSE, 0);
    GtkWidget* name = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(name), "<span size='x-large' weight='semibold'>TAMBRELIX</span>");
    gtk_box_pack_start(GTK_BOX(box), name, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), label(content.version, "dim-label"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), label("Sound library browser and tools for sound designers", "dim-label"), FALSE,
                       FALSE, 8);
    // The address serves as both target and visible text.
    w.website = gtk_link_button_new_with_label(content.websiteURL.c_str(), content.websiteURL.c_str());
    w.guide = gtk_link_button_new_with_label(content.userGuideURL.c_str(), "User Guide");
    for (GtkWidget* link : {w.website, w.guide}) {
      g_signal_connect(link, "activate-link", G_CALLBACK(onLink), nullptr);
      gtk_box_pack_start(GTK_BOX(box), link, FALSE, FALSE, 0);
    }
    gtk_container_add(GTK_CONTAINER(w.window), box);
    // Shows only the box and its children; the window itself appears through the present call
    // below.
    gtk_widget_show_all(box);
  }
  // Also brings back a window that closing had hidden.
  gtk_window_present(GTK_WINDOW(w.window));
}

// The null check comes first, so asking before the first show() gives false without touching GTK.
bool isShown() { return state().window && gtk_widget_get_visible(state().window); }

std::string title() {
  auto& w = state();
  return w.window ? gtk_window_get_title(GTK_WINDOW(w.window)) : "";
}

void pressLink(const std::string& which) {
  auto& w = state();
  // An unknown name, or a call before the window is built, leaves this null and nothing is
  // pressed.
  GtkWidget* link = which == "website" ? w.website : which == "guide" ? w.guide : nullptr;
  // The click makes the button emit "activate-link", so it takes the same path through onLink() as
  // a user's click.
  if (link) gtk_button_clicked(GTK_BUTTON(link));
}

}  // namespace AboutWindow
