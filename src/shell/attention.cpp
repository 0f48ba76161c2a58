/*
 * Turns badges, notifications and capture into what the desktop shows: the window's urgency hint,
 * the tray's state and the dock's launcher entry. The public calls and the focus handler feed an
 * event to state_, which answers with the changes, and apply passes on just those. The session bus
 * is first used when a launcher change has to be sent; from then on docks can also query the
 * entry, answered from the same state_.
 */
#include "shell/attention.h"

#include "base/glib_callbacks.h"
#include "base/logger.h"
#include "base/main_thread.h"
#include "shell/tray.h"

namespace orvane {

namespace {

constexpr std::string_view kTarget = "orvane_desktop_lib::attention";
constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";

// Docks listen for the entry's Update signal and may ask a program for its
// entry with Query.
constexpr const char* kIntrospection = R"(<node>
  <interface name="com.canonical.Unity.LauncherEntry">
    <method name="Query">
      <arg type="s" name="app_uri" direction="out"/>
      <arg type="a{sv}" name="properties" direction="out"/>
    </method>
    <signal name="Update">
      <arg type="s" name="app_uri"/>
      <arg type="a{sv}" name="properties"/>
    </signal>
  </interface>
</node>)";

// The entry's address and properties, as a floating (sa{sv}).
GVariant* entry_parameters(const std::string& uri, const attention::LauncherEntry& entry) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(entry.count));
    g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(entry.count_visible));
    g_variant_builder_add(&properties, "{sv}", "urgent", g_variant_new_boolean(entry.urgent));
    // g_variant_new ends the builder and takes its contents, so it needs no clearing. Both callers
    // hand the floating result to a GDBus call that takes it over.
    return g_variant_new("(sa{sv})", uri.c_str(), &properties);
}

} // namespace

// path_ is computed from uri_, so uri_ must be initialised first. The hash is written in decimal
// because an object path element may not hold the URI's punctuation.
Attention::Attention(std::string_view desktop_entry)
    : uri_(attention::launcher_uri(desktop_entry)),
      path_("/com/canonical/unity/launcherentry/" + std::to_string(g_str_hash(uri_.c_str()))) {}

// The window's handlers and the bus object hold a plain pointer to this, so they must be gone
// before it is. A window destroyed earlier has already set window_ to null and is skipped.
Attention::~Attention() {
    if (window_) {
        g_signal_handler_disconnect(window_, focus_handler_);
        g_signal_handler_disconnect(window_, destroy_handler_);
    }
    if (bus_ && registration_)
        g_dbus_connection_unregister_object(bus_.get(), registration_);
}

void Attention::watch_window(GtkWindow* window) {
    require_main_thread("Attention::watch_window");
    window_ = window;
    focus_handler_ = connect(window, "notify::is-active", [this](GtkWindow* window, GParamSpec*) {
        // The property changes on losing focus too; only gaining it counts as the user having
        // looked.
        if (gtk_window_is_active(window))
            apply(state_.window_focused());
    });
    destroy_handler_ = connect(window, "destroy", [this](GtkWidget*) { window_ = nullptr; });
    // What the state asks already holds for this window too.
    gtk_window_set_urgency_hint(window, state_.urgent());
}

// With no window, or once it is destroyed, this is false, so news then counts as arriving
// unfocused.
bool Attention::window_focused() const {
    return window_ && gtk_window_is_active(window_);
}

void Attention::set_badge(const web::Badge& badge) {
    require_main_thread("Attention::set_badge");
    apply(state_.set_badge(badge, window_focused()));
}

void Attention::notification_shown() {
    require_main_thread("Attention::notification_shown");
    apply(state_.notification_shown(window_focused()));
}

void Attention::set_capturing(bool capturing) {
    require_main_thread("Attention::set_capturing");
    apply(state_.set_capturing(capturing));
}

// An empty field means no change. The tests ask whether a value is present, not what it is: urgent
// holding false still gets here and clears the hint.
void Attention::apply(const attention::Changes& changes) {
    if (changes.urgent && window_)
        gtk_window_set_urgency_hint(window_, *changes.urgent);
    if (changes.tray)
        tray::show_state(*changes.tray);
    if (changes.launcher)
        send_launcher(*changes.launcher);
}

// Connects at most once and remembers a failure, so later badges neither repeat the blocking call
// nor log the warning again.
bool Attention::connect_bus() {
    if (bus_ || bus_failed_)
        return bool(bus_);
    GErrorPtr error;
    bus_ = GRef<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, out_ptr(error)));
    if (!bus_) {
        bus_failed_ = true;
        ORVANE_WARN(kTarget, "no session bus for the dock's badge: ", error_message(error));
        return false;
    }
    // GDBus keeps using the vtable while the object is registered, hence static; the node is
    // parsed once and never freed.
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable{on_query, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(bus_.get(), path_.c_str(), node->interfaces[0], &vtable, this,
                                                      nullptr, out_ptr(error));
    // Without the object docks still hear the signals.
    if (!registration_)
        ORVANE_WARN(kTarget, "the dock's badge cannot be queried: ", error_message(error));
    return true;
}

void Attention::on_query(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                         GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Attention*>(data);
    if (g_strcmp0(method, "Query") != 0) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                              method);
        return;
    }
    // Reads the current state rather than the last entry sent, so a dock that starts late still
    // gets the right count.
    g_dbus_method_invocation_return_value(invocation, entry_parameters(self->uri_, self->state_.launcher()));
}

void Attention::send_launcher(const attention::LauncherEntry& entry) {
    if (!connect_bus())
        return;
    GErrorPtr error;
    // The null destination broadcasts to every listener. Success means the signal was queued, not
    // that a dock received it.
    if (!g_dbus_connection_emit_signal(bus_.get(), nullptr, path_.c_str(), kInterface, "Update",
                                       entry_parameters(uri_, entry), out_ptr(error)))
        ORVANE_WARN(kTarget, "the dock's badge was not sent: ", error_message(error));
}

} // namespace orvane
