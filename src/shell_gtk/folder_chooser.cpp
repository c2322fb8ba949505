#include "shell_gtk/folder_chooser.h"

#include <memory>

#include <gtk/gtk.h>

namespace eq::shell_gtk {

namespace {
struct Pending {
  platform::FolderPickerReply reply;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  std::optional<std::string> folder;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      folder = path;
      g_free(path);
    }
  }
  // The dialog is released once its answer has been handed on.
  g_object_unref(dialog);
  if (pending->reply.answer) pending->reply.answer(std::move(folder));
}
}  // namespace

void show_folder_chooser(const std::string& title, platform::FolderPickerReply reply) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  if (!dialog) {
    if (reply.failed) reply.failed();
    return;
  }
  gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
  // Start in the home folder: the recent-files view has no folders to choose.
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), g_get_home_dir());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), FALSE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Pending{std::move(reply)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace eq::shell_gtk
