#pragma once

// The one place where the live site's news reaches the desktop: the badge on
// the dock's launcher entry (com.canonical.Unity.LauncherEntry on the
// session bus) and on the shell tray icon, and the main window asking for
// attention, all from one AttentionState, so they never disagree. Only what
// changed is sent or drawn. Main thread only.

#include "base/glib_ptr.h"
#include "shell/attention_policy.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string>
#include <string_view>

namespace orvane {

class Attention {
  public:
    // `desktop_entry` names the launcher the dock shows the badge on.
    explicit Attention(std::string_view desktop_entry);
    ~Attention();
    Attention(const Attention&) = delete;
    Attention& operator=(const Attention&) = delete;

    // The window that carries the urgency hint; its focus ends the asking.
    void watch_window(GtkWindow* window);

    void set_badge(const web::Badge& badge);
    // A notification of the live site reached the desktop.
    void notification_shown();
    // Whether a page captures camera, microphone or screen: the tray icon's
    // capture dot.
    void set_capturing(bool capturing);

    const attention::AttentionState& state() const { return state_; }

  private:
    bool window_focused() const;
    void apply(const attention::Changes& changes);
    void send_launcher(const attention::LauncherEntry& entry);
    bool connect_bus();
    static void on_query(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                         GDBusMethodInvocation* invocation, gpointer self);

    attention::AttentionState state_;
    std::string uri_;  // the launcher's application:// address
    std::string path_; // of our launcher entry object
    GtkWindow* window_ = nullptr;
    gulong focus_handler_ = 0;
    gulong destroy_handler_ = 0;
    GRef<GDBusConnection> bus_;
    bool bus_failed_ = false;
    guint registration_ = 0;
};

} // namespace orvane
