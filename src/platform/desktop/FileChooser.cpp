/*
 * Shows a native file chooser and hands the chosen path to the caller's callback when the user
 * responds. show() allocates a Pending that holds the chooser and the callback until onResponse,
 * which releases both and then calls back.
 */
#include "platform/desktop/FileChooser.h"

#include <gtk/gtk.h>

namespace FileChooser {

namespace {

struct Pending {
  GtkFileChooserNative* chooser;
  Done done;
};

void onResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    // Null when the choice has no local path; the callback then gets none, as after a cancel.
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = name;
      g_free(name);
    }
  }
  Done done = std::move(pending->done);
  g_object_unref(pending->chooser);
  delete pending;
  // Called last and from a local: nothing of pending is used any more, so the callback may open
  // another chooser.
  done(path);
}

void show(GtkFileChooserAction action, const std::string& title, const std::string& accept, GtkFileFilter* filter,
          Done done) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), nullptr, action, accept.c_str(), "Cancel");
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
  // The chooser takes over the filter's floating reference, so nothing here releases it.
  if (filter) gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
  auto* pending = new Pending{chooser, std::move(done)};
  g_signal_connect(chooser, "response", G_CALLBACK(onResponse), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

void chooseFolder(const std::string& title, const std::string& acceptLabel, Done done) {
  show(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, acceptLabel, nullptr, std::move(done));
}

void chooseAudioFile(const std::string& title, Done done) {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, "Audio");
  gtk_file_filter_add_mime_type(filter, "audio/*");
  show(GTK_FILE_CHOOSER_ACTION_OPEN, title, "Open", filter, std::move(done));
}

}  // namespace FileChooser
