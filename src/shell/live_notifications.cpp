#include "shell/live_notifications.h"

#include "base/glib_callbacks.h"
#include "base/glib_ptr.h"
#include "base/logger.h"
#include "services/notification/notification.h"
#include "shell/attention.h"
#include "texts/page_scripts.h"
#include "web/bridge.h"
#include "web/live_notifications.h"
#include "web/page_origin.h"

#include <map>
#include <memory>
#include <set>

namespace orvane {

namespace {

constexpr std::string_view kTarget = "orvane_desktop_lib::notifications";
constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// A runaway page cannot flood the desktop.
constexpr std::size_t kFloodLimit = 20;
constexpr auto kFloodWindow = std::chrono::seconds(10);

// The one limit of every notification the shell puts on the desktop for
// pages: the live site's and those of downloads alike. Main thread only.
web::FloodGate& desktop_gate() {
    static web::FloodGate gate{kFloodLimit, kFloodWindow};
    return gate;
}

void initialize_permissions(WebKitWebContext* context, const std::string& origin) {
    CPtr<WebKitSecurityOrigin, webkit_security_origin_unref> allowed(
        webkit_security_origin_new_for_uri(origin.c_str()));
    GList* list = g_list_append(nullptr, allowed.get());
    webkit_web_context_initialize_notification_permissions(context, list, nullptr);
    g_list_free(list);
}

// One web view's notifications on the desktop, by the server's ids.
class Delivery : public std::enable_shared_from_this<Delivery> {
  public:
    Delivery(App& app, Attention& attention) : app_(app), attention_(attention) {}
    ~Delivery() {
        if (bus_) {
            for (guint id : subscriptions_)
                g_dbus_connection_signal_unsubscribe(bus_.get(), id);
        }
        if (watch_)
            g_bus_unwatch_name(watch_);
        for (auto& [id, shown] : shown_)
            g_signal_handlers_disconnect_by_data(shown.get(), this);
        for (auto* notification : waiting_)
            g_signal_handlers_disconnect_by_data(notification, this);
    }

    // The engine emits a notification only for a document whose own origin
    // holds the permission, judged in the web process by that document's
    // origin. The permission is granted to the production origin alone, at
    // start, and never at run time; so the view's address, which may already
    // read the live site while another page is still shown, plays no part.
    bool show(WebKitNotification* notification) {
        if (!admit_desktop_notification())
            return true;
        if (!connect())
            return true;
        notification::DesktopNotification n;
        n.app_name = notification::executable_name();
        n.app_icon = n.app_name;
        n.summary = web::cut_text(webkit_notification_get_title(notification), web::kMaxNotificationTitle);
        n.body = web::cut_text(webkit_notification_get_body(notification), web::kMaxNotificationBody);
        // The server reports a click on the notification as this action.
        n.actions = {{"default", "Open"}};
        // The page may close it before the server has answered with its id.
        g_signal_connect(notification, "closed", G_CALLBACK(on_page_closed), this);
        waiting_.insert(notification);
        auto [done, data] =
            async_callback([delivery = weak_from_this(), shown = GRef<WebKitNotification>::ref(notification)](
                               GObject* source, GAsyncResult* result) mutable {
                notified(delivery, std::move(shown), source, result);
            });
        g_dbus_connection_call(bus_.get(), kBusName, kPath, kInterface, "Notify", notification::notify_parameters(n),
                               G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, done, data);
        return true;
    }

  private:
    bool connect() {
        if (bus_)
            return true;
        GErrorPtr error;
        bus_ = GRef<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, out_ptr(error)));
        if (!bus_) {
            warn_once("no session bus for notifications: " + error_message(error));
            return false;
        }
        // Signals count only from the current owner of the server's name:
        // any client on the bus can send one that claims to be the server's.
        watch_ = g_bus_watch_name_on_connection(bus_.get(), kBusName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_owner,
                                                on_no_owner, this, nullptr);
        for (const char* signal : {"ActionInvoked", "NotificationClosed"})
            subscriptions_.push_back(g_dbus_connection_signal_subscribe(bus_.get(), kBusName, kInterface, signal, kPath,
                                                                        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal,
                                                                        this, nullptr));
        return true;
    }

    static void on_owner(GDBusConnection*, const char*, const char* owner, gpointer data) {
        static_cast<Delivery*>(data)->owner_ = owner ? owner : "";
    }
    static void on_no_owner(GDBusConnection*, const char*, gpointer data) {
        static_cast<Delivery*>(data)->owner_.clear();
    }

    void warn_once(const std::string& text) {
        if (!warned_)
            ORVANE_WARN(kTarget, text);
        warned_ = true;
    }

    // The server's answer to Notify, for a view that may have gone since.
    static void notified(const std::weak_ptr<Delivery>& delivery, GRef<WebKitNotification> notification,
                         GObject* source, GAsyncResult* result) {
        GErrorPtr error;
        GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out_ptr(error)));
        auto self = delivery.lock();
        if (!self)
            return;
        WebKitNotification* shown = notification.get();
        bool closed_early = self->waiting_.erase(shown) == 0;
        if (!reply) {
            g_signal_handlers_disconnect_by_data(shown, self.get());
            self->warn_once("a notification of the live site could not be shown: " + error_message(error));
            return;
        }
        guint32 id = 0;
        g_variant_get(reply.get(), "(u)", &id);
        if (closed_early) {
            self->close_on_desktop(id);
            return;
        }
        self->keep_shown(id, std::move(notification));
        self->attention_.notification_shown();
    }

    // The oldest one goes when the list is full: its click and close are
    // no longer passed on.
    void keep_shown(guint32 id, GRef<WebKitNotification> notification) {
        shown_[id] = std::move(notification);
        for (guint32 oldest : order_.add(id)) {
            auto it = shown_.find(oldest);
            if (it == shown_.end())
                continue;
            g_signal_handlers_disconnect_by_data(it->second.get(), this);
            shown_.erase(it);
        }
    }

    // notification.close() in the page, or the engine letting go of it.
    static void on_page_closed(WebKitNotification* notification, gpointer data) {
        auto* self = static_cast<Delivery*>(data);
        if (self->waiting_.erase(notification)) {
            g_signal_handlers_disconnect_by_data(notification, self);
            return; // closed on the desktop once its id is known
        }
        for (auto it = self->shown_.begin(); it != self->shown_.end(); ++it) {
            if (it->second.get() != notification)
                continue;
            guint32 id = it->first;
            g_signal_handlers_disconnect_by_data(notification, self);
            self->shown_.erase(it);
            self->order_.remove(id);
            self->close_on_desktop(id);
            return;
        }
    }

    void close_on_desktop(guint32 id) {
        g_dbus_connection_call(bus_.get(), kBusName, kPath, kInterface, "CloseNotification", g_variant_new("(u)", id),
                               nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr, nullptr);
    }

    static void on_signal(GDBusConnection*, const char* sender, const char*, const char*, const char* signal,
                          GVariant* parameters, gpointer data) {
        auto* self = static_cast<Delivery*>(data);
        if (self->owner_.empty() || !sender || self->owner_ != sender)
            return;
        guint32 id = 0;
        if (g_str_equal(signal, "ActionInvoked") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            const char* action = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &action);
            auto it = self->shown_.find(id);
            if (it == self->shown_.end() || !g_str_equal(action, "default"))
                return;
            self->app_.show_main_window();
            webkit_notification_clicked(it->second.get());
        } else if (g_str_equal(signal, "NotificationClosed") &&
                   g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            g_variant_get(parameters, "(uu)", &id, nullptr);
            auto it = self->shown_.find(id);
            if (it == self->shown_.end())
                return;
            GRef<WebKitNotification> gone = std::move(it->second);
            self->shown_.erase(it);
            self->order_.remove(id);
            g_signal_handlers_disconnect_by_data(gone.get(), self);
            webkit_notification_close(gone.get()); // the page's onclose
        }
    }

    App& app_;
    Attention& attention_;
    GRef<GDBusConnection> bus_;
    std::vector<guint> subscriptions_;
    guint watch_ = 0;
    std::string owner_; // the unique name that owns the server's name now
    std::map<guint32, GRef<WebKitNotification>> shown_;
    web::ShownList order_; // the ids of shown_, oldest first
    // Sent, with no id from the server yet.
    std::set<WebKitNotification*> waiting_;
    bool warned_ = false;
};

} // namespace

bool admit_desktop_notification() {
    web::FloodGate& gate = desktop_gate();
    if (gate.admit(web::FloodGate::Clock::now()))
        return true;
    if (gate.first_refusal())
        ORVANE_WARN(kTarget, "more than ", kFloodLimit, " desktop notifications within 10 s; further ones are dropped");
    return false;
}

void grant_live_notifications(WebKitWebContext* context, App& app) {
    const std::string& origin = app.context().live_origin;
    if (origin.empty())
        return;
    initialize_permissions(context, origin);
    connect(context, "initialize-notification-permissions",
            [origin](WebKitWebContext* context) { initialize_permissions(context, origin); });
}

void attach_live_notifications(WebKitWebView* view, App& app, Attention& attention) {
    const std::string& live = app.context().live_origin;
    if (!live.empty())
        web::add_page_script(webkit_web_view_get_user_content_manager(view), embedded::shell_live_notifications_js,
                             live);
    connect(view, "show-notification",
            [delivery = std::make_shared<Delivery>(app, attention)](
                WebKitWebView*, WebKitNotification* notification) -> gboolean { return delivery->show(notification); });
}

} // namespace orvane
