#pragma once

// The main window: a toplevel with one web view filling it, and the shell's
// bars (find, capture, the zoom level) in an overlay above the view.

#include "base/result.h"
#include "core/config.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

namespace orvane {

// Main thread only: every method checks that it runs there.
class MainWindow {
  public:
    // Creates and, when the configuration says visible, shows the window.
    static Result<std::unique_ptr<MainWindow>> create(const config::WindowConfig& config, WebKitWebContext* web_context,
                                                      std::function<void()> on_destroyed);
    ~MainWindow();

    const std::string& label() const { return label_; }
    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return view_; }
    // Puts a bar over the web view, hidden until it is shown itself (showing
    // the window does not show it). The widget's halign and valign place it;
    // one that passes input through takes no clicks or scrolls from the page.
    enum class Input { Takes, PassesThrough };
    void add_overlay(GtkWidget* bar, Input input = Input::Takes);
    void load(const std::string& uri);

    // Window requests; each one's outcome is ignored by the callers.
    void center();
    // Drops a centring still waiting for the window manager's frame, so that
    // bringing the window forward never moves it.
    void keep_position();
    void show();
    void unminimize();
    void set_focus();
    // Brings the window forward with a launcher's activation token: on
    // Wayland through the compositor's activation protocol (without a token
    // a compositor refuses to raise it), on X11 as the window's startup
    // notification id, which ends the launch's feedback.
    void present_with_token(const std::string& token);

  private:
    MainWindow() = default;
    static void on_destroy(GtkWidget*, gpointer self);
    // Drops a centring still waiting for the window manager's frame.
    void stop_recentering();

    std::string label_;
    GtkWindow* window_ = nullptr;
    GtkOverlay* overlay_ = nullptr;
    WebKitWebView* view_ = nullptr;
    gulong recenter_handler_ = 0; // the centring waiting for the frame, if any
    std::function<void()> on_destroyed_;
};

} // namespace orvane
