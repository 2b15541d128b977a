/*
 * Builds the GTK window once in the constructor and keeps it hidden; show() sets the line and
 * brings the window up, and setText() changes the line in place. Without a display both pointers
 * stay null, and the methods then do nothing or answer empty or false.
 */
#include "platform/ui/UpdateProgressPanel.h"

#include <gtk/gtk.h>

struct UpdateProgressPanel::Impl {
  GtkWidget* window = nullptr;
  GtkWidget* label = nullptr;
};

UpdateProgressPanel::UpdateProgressPanel() : impl_(std::make_unique<Impl>()) {
  if (!gtk_init_check(nullptr, nullptr)) return;
  Impl& d = *impl_;
  d.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // This extra reference keeps the pointer valid until the destructor's unref, even after
  // gtk_widget_destroy drops GTK's own.
  g_object_ref(d.window);
  gtk_window_set_title(GTK_WINDOW(d.window), "TAMBRELIX Update");
  gtk_window_set_default_size(GTK_WINDOW(d.window), 340, 70);
  gtk_window_set_resizable(GTK_WINDOW(d.window), FALSE);
  gtk_window_set_position(GTK_WINDOW(d.window), GTK_WIN_POS_CENTER);
  // A failure stays readable until the user closes the window, which keeps it for the next install.
  g_signal_connect(d.window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  d.label = gtk_label_new(nullptr);
  gtk_label_set_xalign(GTK_LABEL(d.label), 0);
  gtk_label_set_ellipsize(GTK_LABEL(d.label), PANGO_ELLIPSIZE_END);
  // 300 plus the side margins of 20 each makes the window's 340, and 20 plus 24 and 26 makes its
  // 70.
  gtk_widget_set_size_request(d.label, 300, 20);
  gtk_widget_set_margin_start(d.label, 20);
  gtk_widget_set_margin_end(d.label, 20);
  gtk_widget_set_margin_top(d.label, 24);
  gtk_widget_set_margin_bottom(d.label, 26);
  gtk_container_add(GTK_CONTAINER(d.window), d.label);
  // Presenting the window later does not show its children, so the label is made visible here.
  gtk_widget_show(d.label);
}

UpdateProgressPanel::~UpdateProgressPanel() {
  if (!impl_->window) return;
  gtk_widget_destroy(impl_->window);
  g_object_unref(impl_->window);
}

void UpdateProgressPanel::show(const std::string& text) {
  if (!impl_->window) return;
  setText(text);
  gtk_window_present(GTK_WINDOW(impl_->window));
}

void UpdateProgressPanel::setText(const std::string& text) {
  if (impl_->label) gtk_label_set_text(GTK_LABEL(impl_->label), text.c_str());
}

std::string UpdateProgressPanel::text() const {
  return impl_->label ? gtk_label_get_text(GTK_LABEL(impl_->label)) : "";
}

bool UpdateProgressPanel::isShown() const { return impl_->window && gtk_widget_get_visible(impl_->window); }
