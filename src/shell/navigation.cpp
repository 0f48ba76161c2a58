#include "shell/navigation.h"

#include "base/glib_callbacks.h"
#include "base/logger.h"
#include "services/opener/opener.h"
#include "web/app_scheme.h"
#include "web/navigation_policy.h"
#include "web/page_evidence.h"
#include "web/page_origin.h"

#include <libsoup/soup.h>

#include <chrono>
#include <utility>
#include <vector>

namespace orvane {

namespace {

constexpr std::string_view kTarget = "orvane_desktop_lib::navigation";

// How long a navigation the user started may take to answer and still go
// to the browser; its load gives up sooner.
constexpr auto kUserNavigationLife = std::chrono::seconds(60);

struct Policy {
    App& app;
    web::TopLevelOrigins origins;
    std::string production_origin;
    // Addresses of navigations the user started in the top-level document
    // that may go to the browser once they turn out to be the main frame's.
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> user_started{};

    void note_user_started(const std::string& uri) {
        auto now = std::chrono::steady_clock::now();
        std::erase_if(user_started, [&](const auto& entry) { return now - entry.second > kUserNavigationLife; });
        user_started.emplace_back(uri, now);
    }

    // Whether the main frame's answer from uri is one of them; it is taken.
    bool take_user_started(const std::string& uri) {
        auto now = std::chrono::steady_clock::now();
        std::erase_if(user_started, [&](const auto& entry) { return now - entry.second > kUserNavigationLife; });
        auto it = std::find_if(user_started.begin(), user_started.end(),
                               [&](const auto& entry) { return entry.first == uri; });
        if (it == user_started.end())
            return false;
        user_started.erase(it);
        return true;
    }
};

// The engine tells a frame's navigations from the main frame's only for a
// redirect, whose request it has already marked as one for a document.
bool main_frame_redirect(WebKitNavigationAction* action) {
    if (!webkit_navigation_action_is_redirect(action))
        return false;
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(webkit_navigation_action_get_request(action));
    const char* destination = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
    return destination && g_ascii_strcasecmp(destination, "document") == 0;
}

web::NavigationRequest read_action(WebKitWebView* view, WebKitNavigationAction* action, bool new_window,
                                   const web::TopLevelOrigins& origins) {
    web::NavigationRequest request;
    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    request.target_uri = target ? target : "";
    request.user_link_click =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        webkit_navigation_action_is_user_gesture(action);
    // A link clicked with ctrl or shift held, or with the middle button,
    // asks for a new window as target="_blank" does.
    guint modifiers = webkit_navigation_action_get_modifiers(action);
    bool new_window_click = request.user_link_click && ((modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0 ||
                                                        webkit_navigation_action_get_mouse_button(action) == 2);
    request.new_window = new_window || new_window_click;
    request.main_frame = !request.new_window && main_frame_redirect(action);
    // The engine's mark holds for a press in any frame; where it went, the
    // top-level document says.
    const auto* evidence = web::PageEvidence::of(view);
    const auto& press = evidence ? evidence->press_in_top() : std::nullopt;
    request.user_in_top = webkit_navigation_action_is_user_gesture(action) && press && origins.allows(press->origin);
    return request;
}

// Returns whether the navigation was taken out of the window.
bool divert(Policy& policy, web::NavigationDecision decision, const std::string& uri) {
    switch (decision) {
    case web::NavigationDecision::Proceed: return false;
    case web::NavigationDecision::OpenInBrowser: open_in_browser(policy.app, uri); return true;
    case web::NavigationDecision::Ignore: return true;
    }
    return false;
}

// The moment a shell page (the splash page, the offline page) hands the
// window to the live site, before anything of that load is sent: the time
// to the live site is reckoned from here.
void note_hand_over(WebKitWebView* view, const Policy& policy, const std::string& target) {
    const char* shown = webkit_web_view_get_uri(view);
    if (shown && web::has_origin(shown, web::kAppOrigin) && web::has_origin(target, policy.production_origin))
        ORVANE_INFO(kTarget, "opening the live site at ", log::loggable_url(target));
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          Policy& policy) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Whatever brought it, the main frame shows a document only from an
        // origin it may show; the page it showed stays.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response))
            return FALSE;
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        std::string address = uri ? uri : "";
        auto verdict = web::decide_top_level_response(address, policy.origins, policy.take_user_started(address));
        if (verdict == web::NavigationDecision::Proceed)
            return FALSE;
        ORVANE_INFO(kTarget, "kept ", log::loggable_url(address), " out of the window");
        divert(policy, verdict, address);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    auto request = read_action(view, action, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION, policy.origins);
    auto verdict = web::decide_navigation(request, policy.origins);
    if (!divert(policy, verdict, request.target_uri)) {
        if (web::may_go_to_browser(request, policy.origins))
            policy.note_user_started(request.target_uri);
        if (!request.new_window)
            note_hand_over(view, policy, request.target_uri);
        return FALSE;
    }
    if (request.main_frame && verdict == web::NavigationDecision::Ignore)
        ORVANE_INFO(kTarget, "kept ", log::loggable_url(request.target_uri), " out of the window");
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// window.open and the like: the shell makes no second window.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, Policy& policy) {
    auto request = read_action(view, action, true, policy.origins);
    divert(policy, web::decide_navigation(request, policy.origins), request.target_uri);
    return nullptr;
}

} // namespace

void open_in_browser(App& app, std::string uri) {
    // The opener's own launchers, each given the URL as its one argument.
    app.spawn([uri = std::move(uri)] {
        static const std::vector<nlohmann::json> kSchemes = {
            {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
        if (auto opened = opener::open_url(uri, std::nullopt, kSchemes, {}); !opened)
            ORVANE_WARN(kTarget, "could not open ", log::loggable_url(uri),
                        " in the browser: ", opened.error().message);
    });
}

void attach_navigation_policy(WebKitWebView* view, App& app) {
    const auto& deployment = app.context().deployment;
    auto* policy = attach(
        view, "orvane-navigation-policy",
        std::make_unique<Policy>(app, web::TopLevelOrigins(deployment.production_origin, deployment.signin_origins),
                                 app.context().live_origin));
    // The policy goes when the view is finalised, after its handlers.
    connect(view, "decide-policy",
            [policy](WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) -> gboolean {
                return on_decide_policy(view, decision, type, *policy);
            });
    connect(view, "create", [policy](WebKitWebView* view, WebKitNavigationAction* action) -> GtkWidget* {
        return on_create(view, action, *policy);
    });
}

} // namespace orvane
