#include "shell/live_notifications.h"

#include "base/glib_callbacks.h"
#include "base/glib_ptr.h"
#include "base/logger.h"
#include "core/config.h"
#include "services/notification/notification.h"
#include "shell/attention.h"
#include "texts/page_scripts.h"
#include "web/notification_policy.h"
#include "web/page_origin.h"
#include "web/user_scripts.h"

#include <map>
#include <memory>

namespace orvane {

namespace {

constexpr std::string_view kTarget = "orvane_desktop_lib::notifications";
constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// A runaway page cannot flood the desktop.
constexpr std::size_t kFloodLimit = 20;
constexpr auto kFloodWindow = std::chrono::seconds(10);
// The engine closes a notification whose tag a new one takes, then shows the
// new one: a tagged notification closed by the page stays on the desktop
// this long for a successor that takes its place there.
constexpr auto kSuccessorWait = std::chrono::milliseconds(250);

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
        for (auto& [notification, waiting] : waiting_)
            g_signal_handlers_disconnect_by_data(notification, this);
        for (auto& [tag, queued] : queued_)
            g_signal_handlers_disconnect_by_data(queued.get(), this);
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
        // The page may close it before the server has answered with its id.
        g_signal_connect(notification, "closed", G_CALLBACK(on_page_closed), this);
        std::string tag = tag_of(notification);
        if (!tag.empty() && sending_tag(tag)) {
            // It replaces the one of its tag that is on its way, once that
            // one's id is known; one queued before it is replaced unseen.
            auto& queued = queued_[tag];
            if (queued)
                g_signal_handlers_disconnect_by_data(queued.get(), this);
            queued = GRef<WebKitNotification>::ref(notification);
            return true;
        }
        send(notification, tag);
        return true;
    }

  private:
    struct Waiting {
        std::string tag;
        bool closed = false; // by the page, before its id came
    };

    static std::string tag_of(WebKitNotification* notification) {
        const char* tag = webkit_notification_get_tag(notification);
        return tag ? tag : "";
    }

    bool sending_tag(const std::string& tag) const {
        for (const auto& [notification, waiting] : waiting_)
            if (waiting.tag == tag)
                return true;
        return false;
    }

    void send(WebKitNotification* notification, const std::string& tag) {
        notification::DesktopNotification n;
        n.app_name = notification::executable_name();
        n.app_icon = n.app_name;
        n.desktop_entry = config::kDesktopEntry;
        n.summary = web::cut_text(webkit_notification_get_title(notification), web::kMaxNotificationTitle);
        n.body = web::cut_text(webkit_notification_get_body(notification), web::kMaxNotificationBody);
        // The server reports a click on the notification as this action.
        n.actions = {{"default", "Open"}};
        // One with the same tag still on the desktop is replaced in place, as
        // browsers do.
        if (auto closing = closing_.find(tag); !tag.empty() && closing != closing_.end()) {
            n.replaces_id = closing->second.id;
            closing_.erase(closing);
        } else if (auto it = tagged_.find(tag); !tag.empty() && it != tagged_.end()) {
            n.replaces_id = it->second;
            if (auto old = shown_.find(n.replaces_id); old != shown_.end())
                g_signal_handlers_disconnect_by_data(old->second.get(), this);
            forget(n.replaces_id);
        }
        waiting_[notification] = Waiting{tag};
        auto [done, data] =
            async_callback([delivery = weak_from_this(), shown = GRef<WebKitNotification>::ref(notification)](
                               GObject* source, GAsyncResult* result) mutable {
                notified(delivery, std::move(shown), source, result);
            });
        g_dbus_connection_call(bus_.get(), kBusName, kPath, kInterface, "Notify", notification::notify_parameters(n),
                               G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, done, data);
    }

    // The next one of the tag, once the one before it has its id.
    void send_queued(const std::string& tag) {
        if (tag.empty())
            return;
        auto it = queued_.find(tag);
        if (it == queued_.end())
            return;
        GRef<WebKitNotification> next = std::move(it->second);
        queued_.erase(it);
        send(next.get(), tag);
    }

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
        for (const char* signal : {"ActivationToken", "ActionInvoked", "NotificationClosed"})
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
        auto it = self->waiting_.find(shown);
        if (it == self->waiting_.end())
            return;
        Waiting waiting = std::move(it->second);
        self->waiting_.erase(it);
        if (!reply) {
            g_signal_handlers_disconnect_by_data(shown, self.get());
            self->warn_once("a notification of the live site could not be shown: " + error_message(error));
        } else {
            guint32 id = 0;
            g_variant_get(reply.get(), "(u)", &id);
            if (waiting.closed) {
                // The next one of its tag, if any, takes its place.
                if (!waiting.tag.empty() && self->queued_.contains(waiting.tag))
                    self->tagged_[waiting.tag] = id;
                else
                    self->close_on_desktop(id);
            } else {
                self->keep_shown(id, std::move(notification), waiting.tag);
                self->attention_.notification_shown();
            }
        }
        self->send_queued(waiting.tag);
    }

    // The oldest one goes when the list is full: its click and close are
    // no longer passed on.
    void keep_shown(guint32 id, GRef<WebKitNotification> notification, const std::string& tag) {
        shown_[id] = std::move(notification);
        if (!tag.empty())
            tagged_[tag] = id;
        for (guint32 oldest : order_.add(id)) {
            if (auto it = shown_.find(oldest); it != shown_.end())
                g_signal_handlers_disconnect_by_data(it->second.get(), this);
            forget(oldest);
        }
    }

    // Drops what is kept of a notification on the desktop.
    void forget(guint32 id) {
        shown_.erase(id);
        order_.remove(id);
        tokens_.erase(id);
        std::erase_if(tagged_, [id](const auto& entry) { return entry.second == id; });
    }

    // notification.close() in the page, or the engine letting go of it.
    static void on_page_closed(WebKitNotification* notification, gpointer data) {
        auto* self = static_cast<Delivery*>(data);
        g_signal_handlers_disconnect_by_data(notification, self);
        if (auto it = self->waiting_.find(notification); it != self->waiting_.end()) {
            it->second.closed = true; // closed on the desktop once its id is known
            return;
        }
        for (auto it = self->queued_.begin(); it != self->queued_.end(); ++it) {
            if (it->second.get() == notification) {
                self->queued_.erase(it);
                return;
            }
        }
        for (auto& [id, shown] : self->shown_) {
            if (shown.get() != notification)
                continue;
            guint32 closed = id;
            std::string tag = tag_of(notification);
            self->forget(closed);
            if (tag.empty()) {
                self->close_on_desktop(closed);
                return;
            }
            // Closed on the desktop unless a successor of its tag comes.
            Closing& closing = self->closing_[tag];
            if (closing.id)
                self->close_on_desktop(closing.id);
            closing.id = closed;
            // Its timer goes with the entry; the run under way is not cut.
            closing.timer.after(kSuccessorWait, [self, tag] {
                auto it = self->closing_.find(tag);
                guint32 id = it->second.id;
                self->closing_.erase(it);
                self->close_on_desktop(id);
            });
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
        if (g_str_equal(signal, "ActivationToken") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            // Sent just before the action it is for: the compositor raises
            // the window for this token.
            const char* token = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &token);
            if (self->shown_.contains(id))
                self->tokens_[id] = token;
        } else if (g_str_equal(signal, "ActionInvoked") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            const char* action = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &action);
            std::string token;
            if (auto it = self->tokens_.find(id); it != self->tokens_.end()) {
                token = std::move(it->second);
                self->tokens_.erase(it);
            }
            auto it = self->shown_.find(id);
            if (it == self->shown_.end() || !g_str_equal(action, "default"))
                return;
            // Without a token, the window is brought forward as the tray does.
            self->app_.present_main_window(std::move(token));
            webkit_notification_clicked(it->second.get());
        } else if (g_str_equal(signal, "NotificationClosed") &&
                   g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            g_variant_get(parameters, "(uu)", &id, nullptr);
            auto it = self->shown_.find(id);
            if (it == self->shown_.end())
                return;
            GRef<WebKitNotification> gone = std::move(it->second);
            self->forget(id);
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
    web::ShownList order_;                  // the ids of shown_, oldest first
    std::map<std::string, guint32> tagged_; // the tags of shown_ that have one
    std::map<guint32, std::string> tokens_; // activation tokens of shown_, until their action
    // Sent, with no id from the server yet.
    std::map<WebKitNotification*, Waiting> waiting_;
    // By tag: the next one, held until the one of its tag being sent has its id.
    std::map<std::string, GRef<WebKitNotification>> queued_;
    // By tag: closed by the page, waiting for a successor (kSuccessorWait).
    struct Closing {
        guint32 id = 0;
        PendingCall timer;
    };
    std::map<std::string, Closing> closing_;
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
        web::add_page_script(webkit_web_view_get_user_content_manager(view), embedded::live_notifications_js, live);
    connect(view, "show-notification",
            [delivery = std::make_shared<Delivery>(app, attention)](
                WebKitWebView*, WebKitNotification* notification) -> gboolean { return delivery->show(notification); });
}

} // namespace orvane
