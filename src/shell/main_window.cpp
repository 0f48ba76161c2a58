#include "shell/main_window.h"

#include "base/glib_callbacks.h"
#include "base/main_thread.h"
#include "shell/foreign_destroy.h"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace orvane {

namespace {

// Window managers refuse focus requests that carry no recent user time; the
// X server's current time counts as one.
guint32 activation_time(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window))
        return gdk_x11_get_server_time(gdk_window);
#else
    (void)window;
#endif
    return GDK_CURRENT_TIME;
}

} // namespace

Result<std::unique_ptr<MainWindow>> MainWindow::create(const config::WindowConfig& config,
                                                       WebKitWebContext* web_context,
                                                       std::function<void()> on_destroyed) {
    std::unique_ptr<MainWindow> self(new MainWindow());
    self->label_ = config.label;
    self->on_destroyed_ = std::move(on_destroyed);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window)
        return make_error("failed to create the window");
    self->window_ = GTK_WINDOW(window);
    gtk_window_set_title(self->window_, config.title.c_str());
    gtk_window_set_default_size(self->window_, config.width, config.height);
    gtk_window_set_resizable(self->window_, config.resizable);
    gtk_window_set_decorated(self->window_, config.decorations);
    gtk_window_set_skip_taskbar_hint(self->window_, config.skip_taskbar);
    gtk_window_set_keep_above(self->window_, config.always_on_top);
    gtk_window_set_accept_focus(self->window_, config.focusable);
    if (config.min_width || config.min_height || config.max_width || config.max_height) {
        GdkGeometry hints{};
        int mask = 0;
        if (config.min_width || config.min_height) {
            hints.min_width = config.min_width.value_or(0);
            hints.min_height = config.min_height.value_or(0);
            mask |= GDK_HINT_MIN_SIZE;
        }
        if (config.max_width || config.max_height) {
            hints.max_width = config.max_width.value_or(G_MAXINT);
            hints.max_height = config.max_height.value_or(G_MAXINT);
            mask |= GDK_HINT_MAX_SIZE;
        }
        gtk_window_set_geometry_hints(self->window_, nullptr, &hints, static_cast<GdkWindowHints>(mask));
    }
    if (config.x && config.y)
        gtk_window_move(self->window_, *config.x, *config.y);
    if (config.center)
        gtk_window_set_position(self->window_, GTK_WIN_POS_CENTER);

    GtkWidget* view = webkit_web_view_new_with_context(web_context);
    self->view_ = WEBKIT_WEB_VIEW(view);
    WebKitSettings* settings = webkit_web_view_get_settings(self->view_);
    webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
    webkit_settings_set_enable_developer_extras(settings, config.devtools.value_or(false));
    // The view fills the window; the bars float over it.
    GtkWidget* overlay = gtk_overlay_new();
    self->overlay_ = GTK_OVERLAY(overlay);
    gtk_container_add(GTK_CONTAINER(overlay), view);
    gtk_container_add(GTK_CONTAINER(window), overlay);

    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), self.get());
    tolerate_foreign_destroy(self->window_);
    if (config.maximized)
        gtk_window_maximize(self->window_);
    if (config.fullscreen)
        gtk_window_fullscreen(self->window_);
    if (config.visible) {
        gtk_widget_show_all(window);
        if (config.focus)
            gtk_window_present(self->window_);
    } else {
        gtk_widget_show(overlay);
        gtk_widget_show(view);
    }
    return self;
}

MainWindow::~MainWindow() {
    if (window_) {
        stop_recentering();
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
}

void MainWindow::on_destroy(GtkWidget* widget, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    g_signal_handlers_disconnect_by_data(widget, self);
    self->window_ = nullptr;
    self->overlay_ = nullptr;
    self->view_ = nullptr;
    self->recenter_handler_ = 0; // it went with the window
    // The callback may free this window's owner, and this window with it: it
    // runs from a copy of its own, and nothing of `self` is used after it.
    if (auto callback = std::move(self->on_destroyed_))
        callback();
}

namespace {

// The bars' look: the toolkit theme's own colours, a hairline border and
// rounded corners, so that a bar reads as part of the window in a dark
// theme as in a light one.
constexpr const char* kOverlayStyle = R"(
.orvane-bar {
  background-color: @theme_bg_color;
  color: @theme_fg_color;
  border: 1px solid @borders;
  padding: 4px 6px;
}
.orvane-bar.top { border-top: none; border-radius: 0 0 6px 6px; }
.orvane-bar.bottom { border-bottom: none; border-radius: 6px 6px 0 0; }
.orvane-bar.floating { border-radius: 8px; padding: 10px 18px; font-size: 130%; }
)";

void add_overlay_style(GtkWidget* widget) {
    static GtkCssProvider* provider = [] {
        GtkCssProvider* made = gtk_css_provider_new();
        gtk_css_provider_load_from_data(made, kOverlayStyle, -1, nullptr);
        return made; // one for the process, as the screen keeps it
    }();
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(widget), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

} // namespace

void MainWindow::add_overlay(GtkWidget* bar, Input input) {
    require_main_thread("MainWindow::add_overlay");
    add_overlay_style(bar);
    gtk_style_context_add_class(gtk_widget_get_style_context(bar), "orvane-bar");
    // Showing the window shows the view, not the bars.
    gtk_widget_set_no_show_all(bar, TRUE);
    gtk_overlay_add_overlay(overlay_, bar);
    gtk_overlay_set_overlay_pass_through(overlay_, bar, input == Input::PassesThrough);
}

void MainWindow::load(const std::string& uri) {
    require_main_thread("MainWindow::load");
    webkit_web_view_load_uri(view_, uri.c_str());
}

namespace {

// Moves the window so that it is centred on its monitor's work area. Returns
// false when the window manager's frame is not known yet: then the client
// area alone was centred.
bool center_on_monitor(GtkWindow* window) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    GdkMonitor* monitor =
        gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : gdk_display_get_primary_monitor(display);
    if (!monitor)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor)
        return true;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    // Centre the frame, not just the client area, when the frame is known.
    // Before the window manager has framed the window its frame equals the
    // client area.
    if (gdk_window) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk_window, &frame);
        if (frame.width > width || frame.height > height) {
            gtk_window_move(window, area.x + (area.width - frame.width) / 2, area.y + (area.height - frame.height) / 2);
            return true;
        }
    }
    gtk_window_move(window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
    return !gtk_window_get_decorated(window);
}

// Whether the window manager tells windows the size of the frame it draws
// around them. One that does not (a non-reparenting one, or none at all)
// never lets a frame be known, so there is nothing to wait for.
bool frames_published(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
    if (screen && GDK_IS_X11_SCREEN(screen))
        return gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"));
#else
    (void)window;
#endif
    return false;
}

// A window manager that publishes frames but frames this window late, or
// never, must not keep it from being moved: past this the wait ends.
constexpr gint64 kFrameWaitLimitUs = 3 * G_USEC_PER_SEC;

} // namespace

void MainWindow::stop_recentering() {
    if (gulong handler = std::exchange(recenter_handler_, 0); handler && window_)
        g_signal_handler_disconnect(window_, handler);
}

void MainWindow::center() {
    require_main_thread("MainWindow::center");
    if (!window_)
        return;
    stop_recentering();
    if (!center_on_monitor(window_) && frames_published(window_)) {
        // Centres once more when the frame has arrived, then lets go.
        gint64 deadline_us = g_get_monotonic_time() + kFrameWaitLimitUs;
        recenter_handler_ =
            connect(window_, "configure-event", [this, deadline_us](GtkWidget* widget, GdkEvent*) -> gboolean {
                if (g_get_monotonic_time() > deadline_us || center_on_monitor(GTK_WINDOW(widget)))
                    stop_recentering();
                return FALSE;
            });
    }
}

void MainWindow::keep_position() {
    require_main_thread("MainWindow::keep_position");
    stop_recentering();
}

void MainWindow::show() {
    require_main_thread("MainWindow::show");
    if (window_)
        gtk_widget_show_all(GTK_WIDGET(window_));
}

void MainWindow::unminimize() {
    require_main_thread("MainWindow::unminimize");
    if (window_)
        gtk_window_deiconify(window_);
}

void MainWindow::set_focus() {
    require_main_thread("MainWindow::set_focus");
    if (window_)
        gtk_window_present_with_time(window_, activation_time(window_));
}

void MainWindow::present_with_token(const std::string& token) {
    require_main_thread("MainWindow::present_with_token");
    if (!window_)
        return;
#ifdef GDK_WINDOWING_WAYLAND
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
        // The next focus request of the display carries the token.
        gdk_wayland_display_set_startup_notification_id(display, token.c_str());
        gtk_window_present(window_);
        return;
    }
#endif
    // Marks the window with the launch's id (the launcher's busy cursor
    // ends), then asks for focus as set_focus does.
    gtk_window_set_startup_id(window_, token.c_str());
    gtk_window_present_with_time(window_, activation_time(window_));
}

} // namespace orvane
