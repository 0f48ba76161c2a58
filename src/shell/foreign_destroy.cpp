#include "shell/foreign_destroy.h"

#include "base/logger.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>

#include <set>
#endif

namespace orvane {

namespace {

#ifdef GDK_WINDOWING_X11

constexpr std::string_view kTarget = log::kShellTarget;

// The toolkit's own handler, which every other error still reaches: it
// honours the toolkit's error traps, and it ends the program on the rest.
XErrorHandler toolkit_handler = nullptr;
// The X windows of our toplevels. Xlib reports errors on the thread that
// reads the toolkit's connection, which is the main thread.
std::set<XID> toplevels;
bool toplevel_gone = false;

int on_x_error(Display* display, XErrorEvent* error) {
    const bool about_a_toplevel =
        (error->error_code == BadWindow || error->error_code == BadDrawable) && toplevels.count(error->resourceid) != 0;
    // Once a toplevel is gone, what was drawn into it (pixmaps, pictures,
    // graphics contexts) fails the same way until the toolkit has seen the
    // window's end and the program closes.
    if (about_a_toplevel || toplevel_gone) {
        if (!toplevel_gone)
            ORVANE_WARN(kTarget, "the window was destroyed by another program");
        toplevel_gone = true;
        return 0;
    }
    return toolkit_handler ? toolkit_handler(display, error) : 0;
}

void watch(GtkWidget* widget, gpointer) {
    GdkWindow* window = gtk_widget_get_window(widget);
    if (window && GDK_IS_X11_WINDOW(window))
        toplevels.insert(gdk_x11_window_get_xid(window));
}

#endif

} // namespace

void tolerate_foreign_destroy(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
    if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window))))
        return;
    if (!toolkit_handler)
        toolkit_handler = XSetErrorHandler(on_x_error);
    g_signal_connect(window, "realize", G_CALLBACK(watch), nullptr);
    if (gtk_widget_get_realized(GTK_WIDGET(window)))
        watch(GTK_WIDGET(window), nullptr);
#else
    (void)window;
#endif
}

} // namespace orvane
