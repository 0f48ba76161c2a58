#include "web/page_recovery.h"

#include "base/glib_callbacks.h"
#include "base/glib_ptr.h"
#include "base/logger.h"
#include "web/app_scheme.h"
#include "web/page_origin.h"
#include "web/process_swap.h"
#include "web/recovery_policy.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>

namespace orvane::web {

namespace {

using recovery::Clock;
using recovery::OfflinePage;
using recovery::Reason;
using std::chrono::milliseconds;

constexpr std::string_view kTarget = log::kShellTarget;
// A web process that stays unresponsive this long is ended and counted as a
// crash.
constexpr milliseconds kHangLimit{30000};
// A live page that has not started to arrive after this long is given up as
// unreachable.
constexpr milliseconds kLoadTimeout{30000};
// Navigations the shell makes inside a page run in a world of their own, out
// of the page's reach.
constexpr const char* kScriptWorld = "orvane-recovery";

std::string_view termination_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "it crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "it exceeded the memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "it was ended after it stopped responding";
    }
    return "unknown reason";
}

class PageRecovery {
  public:
    PageRecovery(WebKitWebView* view, std::string origin, TopLevelOrigins shown)
        : view_(view), origin_(std::move(origin)), shown_(std::move(shown)) {
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
        g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
        g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_failed), this);
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), this);
        g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed), this);
        monitor_ = GRef<GNetworkMonitor>::ref(g_network_monitor_get_default());
        network_up_ = g_network_monitor_get_network_available(monitor_.get());
        g_signal_connect(monitor_.get(), "network-changed", G_CALLBACK(on_network_changed), this);
    }

    ~PageRecovery() {
        g_signal_handlers_disconnect_by_data(monitor_.get(), this);
        // The view is being finalised: its handlers go with it.
    }

    PageRecovery(const PageRecovery&) = delete;
    PageRecovery& operator=(const PageRecovery&) = delete;

    void reload(Cache cache) {
        if (auto shown = recovery::parse_offline_page_uri(committed_)) {
            // As the page's button does: the failed address in its place.
            ORVANE_INFO(kTarget, "the user asked to try ", log::loggable_url(shown->failed_uri), " again");
            navigate(shown->failed_uri, true);
            return;
        }
        if (cache == Cache::Bypass)
            webkit_web_view_reload_bypass_cache(view_);
        else
            webkit_web_view_reload(view_);
    }

  private:
    // Notes the method of each navigation as it is decided, for the load
    // that starts next (whose address the view does not show yet), and the
    // method of the request that the main frame's answer came for. Never
    // changes a decision.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        auto* self = static_cast<PageRecovery*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* method = webkit_uri_request_get_http_method(webkit_navigation_action_get_request(action));
            self->decided_method_ = method ? method : "";
        } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
                const char* method =
                    webkit_uri_request_get_http_method(webkit_response_policy_decision_get_request(response));
                self->loading_repeatable_ = recovery::repeatable(method ? method : "");
                // Not a download either: the load ends here and its failure
                // is handled as any other.
                WebKitURIResponse* answer = webkit_response_policy_decision_get_response(response);
                const char* uri = webkit_uri_response_get_uri(answer);
                guint status = webkit_uri_response_get_status_code(answer);
                if (uri && self->recovers(uri) &&
                    recovery::failed_answer(status, webkit_response_policy_decision_is_mime_type_supported(response))) {
                    self->failed_status_ = status;
                    webkit_policy_decision_ignore(decision);
                    return TRUE;
                }
            }
        }
        return FALSE;
    }

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<PageRecovery*>(data);
        const char* uri = webkit_web_view_get_uri(view);
        std::string address = uri ? uri : "";
        switch (event) {
        case WEBKIT_LOAD_STARTED: self->started(); break;
        case WEBKIT_LOAD_REDIRECTED: self->redirected(); break;
        case WEBKIT_LOAD_COMMITTED: self->committed(address); break;
        case WEBKIT_LOAD_FINISHED: self->load_timer_.reset(); break;
        }
    }

    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
        auto* self = static_cast<PageRecovery*>(data);
        self->load_timer_.reset();
        bool timed_out = std::exchange(self->timed_out_, false);
        bool automatic = std::exchange(self->retrying_, false);
        guint failed_status = std::exchange(self->failed_status_, 0);
        switch (recovery::after_failed_load(uri, self->shown_)) {
        case recovery::FailedLoad::Recover: break;
        case recovery::FailedLoad::LeaveToEngine: return FALSE;
        case recovery::FailedLoad::Stay:
            // A refusal by the navigation policy is not worth a line.
            if (timed_out || recovery::classify_load_error(error->domain, error->code, true))
                self->stay(uri, timed_out ? "no answer within 30 s" : error->message);
            return TRUE;
        }
        bool available = self->network_up_;
        std::optional<Reason> reason = timed_out || failed_status
                                           ? (available ? Reason::Unreachable : Reason::Offline)
                                           : recovery::classify_load_error(error->domain, error->code, available);
        if (!reason)
            return FALSE;
        if (self->offline_ && !automatic)
            ORVANE_INFO(kTarget, "the page tried ", log::loggable_url(uri), " again");
        std::string why = timed_out       ? std::string("no answer within 30 s")
                          : failed_status ? "the answer was status " + std::to_string(failed_status) + " with no page"
                                          : std::string(error->message);
        ORVANE_WARN(kTarget, "could not load ", log::loggable_url(uri), ": ", why, " (",
                    g_quark_to_string(error->domain), " ", error->code, ")");
        self->failed(*reason, uri);
        return TRUE;
    }

    // A certificate the system does not trust is never accepted: the
    // offline page says so and nothing is sent.
    static gboolean on_tls_failed(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags flags,
                                  gpointer data) {
        auto* self = static_cast<PageRecovery*>(data);
        self->load_timer_.reset();
        self->timed_out_ = self->retrying_ = false;
        switch (recovery::after_failed_load(uri, self->shown_)) {
        case recovery::FailedLoad::Recover: break;
        case recovery::FailedLoad::LeaveToEngine: return FALSE;
        case recovery::FailedLoad::Stay: self->stay(uri, "its certificate is not trusted"); return TRUE;
        }
        ORVANE_ERROR(kTarget, "refused the connection to ", log::loggable_url(uri),
                     ": its certificate is not trusted (flags ", static_cast<unsigned>(flags), ")");
        self->failed(Reason::Insecure, uri);
        return TRUE;
    }

    static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
        static_cast<PageRecovery*>(data)->terminated(reason);
    }

    static void on_responsive_changed(GObject*, GParamSpec*, gpointer data) {
        auto* self = static_cast<PageRecovery*>(data);
        if (webkit_web_view_get_is_web_process_responsive(self->view_)) {
            self->hang_timer_.reset();
            return;
        }
        self->hang_timer_.after(kHangLimit, [self] {
            ORVANE_ERROR(kTarget, "the page has not responded for 30 s; ending its web process");
            webkit_web_view_terminate_web_process(self->view_);
        });
    }

    static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
        auto* self = static_cast<PageRecovery*>(data);
        bool came_back = available && !self->network_up_;
        self->network_up_ = available;
        // Only while waiting to try again: an attempt in flight is left alone.
        if (came_back && self->offline_ && !self->offline_->form && self->waiting_) {
            ORVANE_INFO(kTarget, "the network is back");
            self->schedule_retry(self->schedule_.after_network_up(Clock::now()));
        }
    }

    // Whether the navigation just decided is a GET; one the engine started
    // without a decision of ours (a reload) repeats the page that was shown.
    bool repeatable_load(bool fallback) {
        auto method = std::exchange(decided_method_, std::nullopt);
        return method ? recovery::repeatable(*method) : fallback;
    }

    // Only a GET is given up after the time limit: the answer to a form may
    // take as long as the server needs, and giving up would lose the form.
    void arm_load_timer() {
        timed_out_ = false;
        if (!loading_repeatable_) {
            load_timer_.reset();
            return;
        }
        load_timer_.after(kLoadTimeout, [this] {
            // Stopping fails the load as cancelled; on_load_failed knows why.
            timed_out_ = true;
            webkit_web_view_stop_loading(view_);
        });
    }

    void started() {
        failed_status_ = 0;
        loading_repeatable_ = repeatable_load(committed_repeatable_);
        arm_load_timer();
    }

    // A redirect may turn a form's answer into a GET (303) or keep the form
    // (307, 308).
    void redirected() {
        bool repeatable = repeatable_load(loading_repeatable_);
        if (repeatable == loading_repeatable_)
            return;
        loading_repeatable_ = repeatable;
        arm_load_timer();
    }

    void committed(const std::string& uri) {
        load_timer_.reset();
        retrying_ = false;
        view_ended_ = false;
        committed_ = uri;
        committed_repeatable_ = loading_repeatable_;
        if (recovery::parse_offline_page_uri(uri)) {
            settle_timer_.reset();
            settling_ = false;
            return;
        }
        // Any other page ends the wait.
        if (offline_ && recovers(uri))
            ORVANE_INFO(kTarget, "loaded ", log::loggable_url(uri), " again");
        offline_.reset();
        retry_timer_.reset();
        waiting_ = false;
        // The crash count and the backoff start afresh only once pages have
        // stayed up a while: a page that crashes soon after each load keeps
        // backing off.
        if (!settling_) {
            settling_ = true;
            settle_timer_.after(recovery::kSettled, [this] {
                settling_ = false;
                crashes_.reset();
                schedule_.reset();
            });
        }
    }

    void unsettle() {
        settle_timer_.reset();
        settling_ = false;
    }

    void failed(Reason reason, const std::string& uri) {
        unsettle();
        // A form that failed is never sent again by the shell.
        bool form = !loading_repeatable_;
        offline_ = OfflinePage{reason, uri, form};
        show_offline(false);
        if (form) {
            retry_timer_.reset();
            waiting_ = false;
            return;
        }
        schedule_retry(schedule_.after_failure(Clock::now()));
    }

    void terminated(WebKitWebProcessTerminationReason reason) {
        hang_timer_.reset();
        load_timer_.reset();
        if (ProcessSwap* swap = ProcessSwap::of(view_); swap && swap->ending()) {
            // Ended for a fresh process, which loads the next page: no
            // crash. Until that page commits, the view has nothing to run
            // a script in.
            view_ended_ = true;
            return;
        }
        unsettle();
        ORVANE_ERROR(kTarget, "the web process of the page ended: ", termination_text(reason));
        crashes_.record();
        bool ours = recovery::parse_offline_page_uri(committed_).has_value();
        switch (recovery::respond_to_crash({crashes_.past_limit(), ours, committed_repeatable_})) {
        case recovery::CrashResponse::Reload:
            ORVANE_INFO(kTarget, "reloading ", log::loggable_url(committed_));
            webkit_web_view_reload(view_);
            return;
        case recovery::CrashResponse::AwaitRetry:
            // Our own page keeps ending too: nothing is loaded until the
            // next attempt is due.
            view_ended_ = true;
            ORVANE_ERROR(kTarget, "the offline page ended too; waiting for the next attempt");
            if (!waiting_)
                schedule_retry(schedule_.after_failure(Clock::now()));
            return;
        case recovery::CrashResponse::ShowPage: break;
        }
        // The page to come back to: the one that failed, the page that was
        // shown, or the live site's home.
        std::string uri = offline_ ? offline_->failed_uri : recovers(committed_) ? committed_ : origin_ + "/home";
        bool form = !offline_ && !committed_repeatable_;
        if (form)
            ORVANE_ERROR(kTarget, "the page ended while it showed the answer to a form; it is not loaded again");
        else
            ORVANE_ERROR(kTarget, crashes_.count(), " crashes before a page stayed up for ", recovery::kSettled.count(),
                         " s; showing the offline page");
        offline_ = OfflinePage{Reason::Crashed, uri, form};
        // The ended process can run no script, so the page is loaded anew.
        view_ended_ = true;
        show_offline(true);
        if (form) {
            retry_timer_.reset();
            waiting_ = false;
            return;
        }
        schedule_retry(schedule_.after_failure(Clock::now()));
    }

    void show_offline(bool after_crash) {
        std::string target = recovery::offline_page_uri(*offline_);
        // A failed attempt leaves the page that was shown in place.
        if (!after_crash && !view_ended_ && committed_ == target)
            return;
        // Over a local page (the splash page or this one) it takes that
        // page's place in the history; over a live page it comes after it
        // and is itself replaced by the next attempt.
        bool replace = !after_crash && has_origin(committed_, kAppOrigin);
        navigate(target, replace);
    }

    void schedule_retry(milliseconds delay) {
        waiting_ = true;
        retry_timer_.after(delay, [this] {
            waiting_ = false;
            retry();
        });
    }

    void retry() {
        if (!offline_)
            return;
        if (offline_->form) {
            // Only our page comes back; the form waits for the user.
            show_offline(true);
            return;
        }
        ORVANE_INFO(kTarget, "trying ", log::loggable_url(offline_->failed_uri), " again");
        retrying_ = true;
        // The offline page gives its place in the history to the page.
        navigate(offline_->failed_uri, recovery::parse_offline_page_uri(committed_).has_value());
    }

    // Loads uri; with replace, in place of the current page, as the page's
    // own location.replace() does, so that Back does not return to it. A
    // view whose process has ended runs no script: it loads anew.
    void navigate(const std::string& uri, bool replace) {
        if (!replace || view_ended_) {
            webkit_web_view_load_uri(view_, uri.c_str());
            return;
        }
        std::string script = "location.replace(" +
                             nlohmann::json(uri).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
        auto [done, data] =
            async_callback([view = GRef<WebKitWebView>::ref(view_), uri](GObject* source, GAsyncResult* result) {
                GErrorPtr error;
                GRef<JSCValue> value(
                    webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, out_ptr(error)));
                if (error) {
                    // The page could not run it: load the address anew.
                    ORVANE_WARN(kTarget, "could not replace the page: ", error->message);
                    webkit_web_view_load_uri(view.get(), uri.c_str());
                }
            });
        webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), kScriptWorld,
                                            nullptr, nullptr, done, data);
    }

    bool recovers(std::string_view uri) const {
        return recovery::after_failed_load(uri, shown_) == recovery::FailedLoad::Recover;
    }

    // A main-frame load of an origin the window may not show failed (a
    // script of the page, or a frame, sent the window there): nothing of it
    // is shown, tried again or handed on; the page that was shown stays.
    void stay(std::string_view uri, std::string_view why) {
        ORVANE_INFO(kTarget, "did not load ", log::loggable_url(uri), " (", why, "); the window stays where it was");
    }

    WebKitWebView* view_;
    std::string origin_;
    TopLevelOrigins shown_;
    std::string committed_;
    guint failed_status_ = 0;                   // an error answer with no page ended the load
    bool committed_repeatable_ = true;          // the page shown was loaded by a GET
    std::optional<std::string> decided_method_; // of the navigation decided last, until its load starts
    bool loading_repeatable_ = true;            // the load under way is a GET
    std::optional<OfflinePage> offline_;        // the failure being recovered from
    bool retrying_ = false;
    bool waiting_ = false;    // for the retry timer
    bool view_ended_ = false; // the web process ended and nothing was loaded since
    bool settling_ = false;   // a page is up and the settle timer runs
    bool network_up_ = true;
    bool timed_out_ = false;
    recovery::RetrySchedule schedule_;
    recovery::CrashCounter crashes_;
    GRef<GNetworkMonitor> monitor_;
    PendingCall retry_timer_, hang_timer_, load_timer_, settle_timer_;
};

} // namespace

constexpr const char* kAttachedKey = "orvane-page-recovery";

void attach_page_recovery(WebKitWebView* view, std::string live_origin, TopLevelOrigins shown) {
    attach(view, kAttachedKey, std::make_unique<PageRecovery>(view, std::move(live_origin), std::move(shown)));
}

void reload_page(WebKitWebView* view, Cache cache) {
    if (auto* recovery = attached<PageRecovery>(view, kAttachedKey)) {
        recovery->reload(cache);
        return;
    }
    if (cache == Cache::Bypass)
        webkit_web_view_reload_bypass_cache(view);
    else
        webkit_web_view_reload(view);
}

} // namespace orvane::web
