#include "platform/web/FilePanels.h"

#include <gtk/gtk.h>

namespace FilePanels {

namespace {

GtkWindow* windowOf(WebViewHost* parent) {
  if (!parent) return nullptr;
  auto* widget = static_cast<GtkWidget*>(parent->nativeWidget());
  GtkWidget* toplevel = widget ? gtk_widget_get_toplevel(widget) : nullptr;
  return toplevel && GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
}

std::optional<std::string> chosenFile(GtkWidget* dialog) {
  gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  if (!file) return std::nullopt;
  std::string out = file;
  g_free(file);
  return out;
}

}  // namespace

std::optional<std::string> chooseSaveFile(WebViewHost* parent, const std::string& title, const std::string& name,
                                          const std::string& type) {
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(title.c_str(), windowOf(parent), GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
                                  GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), name.c_str());
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_add_mime_type(filter, type.c_str());
  gtk_file_filter_set_name(filter, type.c_str());
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
  std::optional<std::string> chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) chosen = chosenFile(dialog);
  gtk_widget_destroy(dialog);
  return chosen;
}

}  // namespace FilePanels
