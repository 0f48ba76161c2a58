/*
 * Finds the desktop's colour scheme and writes it to GTK's dark-theme preference through apply().
 * The constructor asks for the session bus; on_bus() then subscribes to portal changes and watches
 * the portal's name, whose appearance starts read_portal(). A missing bus, a missing portal or a
 * failed read leads to follow_desktop() instead. Once the portal has answered, portal_answers
 * keeps the desktop's setting from overriding it. The callbacks hold a bare State pointer, so
 * State's destructor has to cancel or disconnect them.
 */
#include "shell/color_scheme.h"

#include "base/color_scheme_policy.h"
#include "base/glib_callbacks.h"
#include "base/logger.h"

#include <gtk/gtk.h>

#include <string>

namespace orvane {

namespace {

namespace policy = color_scheme;

constexpr std::string_view kTarget = "orvane_desktop_lib::appearance";
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";
// The desktop's own setting, read where no portal answers.
constexpr const char* kDesktopSchema = "org.gnome.desktop.interface";
constexpr const char* kDesktopKey = "color-scheme";
constexpr int kCallTimeoutMs = 5000;

} // namespace

struct DesktopColorScheme::State {
    GRef<GCancellable> cancel{g_cancellable_new()};
    GRef<GDBusConnection> bus;
    guint watch = 0;
    guint subscription = 0;
    GRef<GSettings> desktop;
    // Holds the preference as it was before the first apply(), which overwrites that same GTK
    // property.
    gboolean toolkit_default = FALSE;
    bool portal_answers = false; // the portal's answer stands over the desktop's
    std::string followed;        // what the log last said

    ~State() {
        // Pending calls still run their callbacks after this, but with a cancelled error, on which
        // they return before touching the freed State.
        g_cancellable_cancel(cancel.get());
        if (subscription)
            g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
        if (watch)
            g_bus_unwatch_name(watch);
        if (desktop)
            g_signal_handlers_disconnect_by_data(desktop.get(), this);
    }

    void apply(policy::Scheme scheme, std::string_view source) {
        bool dark = policy::prefer_dark(scheme, toolkit_default);
        g_object_set(gtk_settings_get_default(), kPreferDark, dark ? TRUE : FALSE, nullptr);
        std::string said = std::string(policy::name(scheme)) + " (" + std::string(source) + ")";
        // The text includes the source, so the same scheme from another source is logged again,
        // while a repeat from the same source is not.
        if (said != followed) {
            followed = said;
            ORVANE_INFO(kTarget, "the desktop's colour scheme is ", said, "; the toolkit's dark-theme preference is ",
                        dark ? "on" : "off");
        }
    }

    void on_bus(GDBusConnection* connection) {
        bus = GRef<GDBusConnection>::ref(connection);
        // Subscribing before the watch starts the first read means a change made during that read
        // is still heard. The namespace filters on the signal's first argument.
        subscription = g_dbus_connection_signal_subscribe(
            bus.get(), kPortalName, kSettings, "SettingChanged", kPortalPath, policy::kPortalNamespace,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer self) { static_cast<State*>(self)->on_setting_changed(parameters); },
            this, nullptr);
        // A portal that the bus starts on demand is started by the watch.
        watch = g_bus_watch_name_on_connection(
            bus.get(), kPortalName, G_BUS_NAME_WATCHER_FLAGS_AUTO_START,
            [](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
                // Runs whenever the name gains an owner, so a restarted portal is read afresh,
                // beginning with ReadOne again.
                static_cast<State*>(self)->read_portal("ReadOne");
            },
            [](GDBusConnection*, const gchar*, gpointer self) { static_cast<State*>(self)->follow_desktop(); }, this,
            nullptr);
    }

    void on_setting_changed(GVariant* parameters) {
        // Checked first because g_variant_get requires a value that matches its format string.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
            return;
        const char* key = nullptr;
        GVariant* value = nullptr;
        // The key is borrowed from parameters, while the value is a new reference that held
        // releases.
        g_variant_get(parameters, "(&s&sv)", nullptr, &key, &value);
        GVariantPtr held(value);
        if (std::string_view(key) != policy::kPortalKey)
            return;
        portal_answers = true;
        apply(policy::from_portal(held.get()), "settings portal");
    }

    // ReadOne answers the value itself; portals older than it have only
    // Read, which answers it inside one more variant.
    void read_portal(const char* method) {
        auto [done, data] = async_callback([this, method = std::string(method)](GObject* source, GAsyncResult* result) {
            GErrorPtr error;
            GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out_ptr(error)));
            // Has to come before other uses of the captured this, which may already be destroyed
            // when the call was cancelled.
            if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
                return;
            if (reply) {
                // This child is still a variant wrapper, unlike the signal's value, which
                // g_variant_get has unwrapped. from_portal() thus gets no wrapper from the signal,
                // one from ReadOne and two from Read.
                GVariantPtr value(g_variant_get_child_value(reply.get(), 0));
                portal_answers = true;
                apply(policy::from_portal(value.get()), "settings portal");
                return;
            }
            // The method test limits the retry to one: an unknown Read falls through to the
            // desktop's setting.
            if (method == "ReadOne" && g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
                read_portal("Read");
                return;
            }
            ORVANE_INFO(kTarget, "the settings portal gave no colour scheme: ", error_message(error));
            follow_desktop();
        });
        g_dbus_connection_call(bus.get(), kPortalName, kPortalPath, kSettings, method,
                               g_variant_new("(ss)", policy::kPortalNamespace, policy::kPortalKey),
                               G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancel.get(), done, data);
    }

    // Without a portal: the desktop's own setting where it has one, else the
    // toolkit's default.
    void follow_desktop() {
        // Also covers a portal that vanishes after answering: its last scheme stays in force.
        if (portal_answers)
            return;
        if (!desktop) {
            GSettingsSchemaSource* source = g_settings_schema_source_get_default();
            GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, kDesktopSchema, TRUE) : nullptr;
            // GSettings aborts the program on a missing schema or key, so both are looked up
            // before use.
            if (schema && g_settings_schema_has_key(schema, kDesktopKey)) {
                desktop = GRef<GSettings>(g_settings_new_full(schema, nullptr, nullptr));
                // Connected before the read below, since GSettings emits "changed" for a key only
                // if it was read while a handler was connected. Keeping desktop set avoids
                // connecting twice.
                g_signal_connect(
                    desktop.get(), (std::string("changed::") + kDesktopKey).c_str(),
                    G_CALLBACK(+[](GSettings*, gchar*, gpointer self) { static_cast<State*>(self)->follow_desktop(); }),
                    this);
            }
            // Gives back the lookup's reference; the GSettings object holds its own.
            if (schema)
                g_settings_schema_unref(schema);
        }
        if (!desktop) {
            apply(policy::Scheme::NoPreference, "no settings portal");
            return;
        }
        GCharPtr value(g_settings_get_string(desktop.get(), kDesktopKey));
        apply(policy::from_desktop_setting(value ? value.get() : ""), "the desktop's setting");
    }
};

DesktopColorScheme::DesktopColorScheme() : state_(std::make_unique<State>()) {
    // Must precede the bus request, whose callback can lead to apply().
    g_object_get(gtk_settings_get_default(), kPreferDark, &state_->toolkit_default, nullptr);
    auto [done, data] = async_callback([state = state_.get()](GObject*, GAsyncResult* result) {
        GErrorPtr error;
        GRef<GDBusConnection> bus(g_bus_get_finish(result, out_ptr(error)));
        if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
            return;
        if (!bus) {
            ORVANE_INFO(kTarget, "no session bus for the settings portal: ", error_message(error));
            state->follow_desktop();
            return;
        }
        state->on_bus(bus.get());
    });
    g_bus_get(G_BUS_TYPE_SESSION, state_->cancel.get(), done, data);
}

// Defined here because unique_ptr needs the complete State type to delete it.
DesktopColorScheme::~DesktopColorScheme() = default;

} // namespace orvane
