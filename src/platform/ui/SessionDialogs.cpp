#include "platform/ui/SessionDialogs.h"

#include <gtk/gtk.h>

namespace SessionDialogs {

namespace {

enum Response { saveResponse = 1, dontSaveResponse = 2, cancelResponse = 3 };

int runAlert(const std::string& message, const std::string& detail, bool askToSave) {
  if (!gtk_init_check(nullptr, nullptr)) return cancelResponse;
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, askToSave ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_WARNING,
                             GTK_BUTTONS_NONE, "%s", message.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  if (askToSave) {
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Don't Save", dontSaveResponse, "Cancel", cancelResponse, "Save",
                           saveResponse, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), saveResponse);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
  }
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return response;
}

std::optional<std::string> runPanel(GtkFileChooserAction action, const char* title, const char* accept) {
  if (!gtk_init_check(nullptr, nullptr)) return std::nullopt;
  GtkFileChooserNative* panel = gtk_file_chooser_native_new(title, nullptr, action, accept, "Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(panel);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, "TAMBRELIX sessions");
  gtk_file_filter_add_pattern(filter, "*.tambrelix");
  gtk_file_chooser_add_filter(chooser, filter);
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_current_name(chooser, "Session.tambrelix");
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  }
  std::optional<std::string> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(panel)) == GTK_RESPONSE_ACCEPT) {
    if (char* path = gtk_file_chooser_get_filename(chooser)) {
      chosen = path;
      g_free(path);
    }
  }
  g_object_unref(panel);
  return chosen;
}

}  // namespace

SaveAnswer askToSaveChanges(const std::string& sessionName) {
  const std::string message = sessionName.empty()
                                  ? "Do you want to save the changes to this session?"
                                  : "Do you want to save the changes to the session \u201C" + sessionName + "\u201D?";
  switch (runAlert(message, "Your changes will be lost if you don't save them.", true)) {
    case saveResponse:
      return SaveAnswer::save;
    case dontSaveResponse:
      return SaveAnswer::dontSave;
    default:
      return SaveAnswer::cancel;
  }
}

std::optional<std::string> chooseSaveLocation() {
  return runPanel(GTK_FILE_CHOOSER_ACTION_SAVE, "Save Session", "Save");
}

std::optional<std::string> chooseSessionFile() {
  return runPanel(GTK_FILE_CHOOSER_ACTION_OPEN, "Open Session", "Open");
}

void showSaveFailure(const std::string& path, const std::string& error) {
  runAlert("The session could not be saved",
           path + "\n\n" + error +
               "\n\nNothing was written and TAMBRELIX stays open, so your work is not lost. Choose another location "
               "with File > Save Session As.",
           false);
}

std::string loadFailureText(const std::string& path, const std::string& error, bool atStartup,
                            const std::optional<std::string>& keptCopy) {
  std::string text = path + "\n\n" + error;
  if (keptCopy) text += "\n\nA copy of it was kept as " + *keptCopy + ".";
  // At start-up no session is open yet: what the last run left stays.
  if (atStartup) return text + "\n\nTAMBRELIX starts with the folders, projects and mix its last run left.";
  return text + "\n\nNothing was changed: the open session stays as it was.";
}

void showLoadFailure(const std::string& path, const std::string& error) {
  runAlert("The session could not be opened", loadFailureText(path, error, false, std::nullopt), false);
}

void showStartupLoadFailure(const std::string& path, const std::string& error,
                            const std::optional<std::string>& keptCopy) {
  runAlert("The session could not be opened", loadFailureText(path, error, true, keptCopy), false);
}

void showNotice(const std::string& text) { runAlert(text, "", false); }

}  // namespace SessionDialogs
