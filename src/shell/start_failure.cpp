/*
 * Holds the caller in a nested GTK loop until an error dialog is answered.
 */
#include "shell/start_failure.h"

#include "base/main_thread.h"

#include <gtk/gtk.h>

#include <string>

namespace orvane {

void show_start_failure(std::string_view message) {
    // The thread test comes first so GDK is not called off the main thread.
    if (!on_main_thread() || !gdk_display_get_default())
        return;
    // "%s" needs the terminating null that a string_view may lack.
    std::string text(message);
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Orvane desktop");
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_run(GTK_DIALOG(dialog));
    // gtk_dialog_run leaves the dialog alive after a response.
    gtk_widget_destroy(dialog);
}

} // namespace orvane
