#include "shell/navigation.h"

#include "base/logger.h"
#include "services/opener/opener.h"
#include "web/navigation_policy.h"
#include "web/page_origin.h"

namespace orvane {

namespace {

constexpr std::string_view kTarget = "orvane_desktop_lib::navigation";

struct Policy {
    App& app;
    std::string production_origin;
};

web::NavigationRequest read_action(WebKitWebView* view, WebKitNavigationAction* action, bool new_window) {
    web::NavigationRequest request;
    const char* current = webkit_web_view_get_uri(view);
    request.current_uri = current ? current : "";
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
    return request;
}

// Returns whether the navigation was taken out of the window.
bool divert(Policy& policy, const web::NavigationRequest& request) {
    switch (web::decide_navigation(request, policy.production_origin)) {
    case web::NavigationDecision::Proceed: return false;
    case web::NavigationDecision::OpenInBrowser: open_in_browser(policy.app, request.target_uri); return true;
    case web::NavigationDecision::Ignore: return true;
    }
    return false;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    auto request = read_action(view, action, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
    if (!divert(*static_cast<Policy*>(data), request))
        return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// window.open and the like: the shell makes no second window.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    divert(*static_cast<Policy*>(data), read_action(view, action, true));
    return nullptr;
}

} // namespace

void open_in_browser(App& app, std::string uri) {
    // The opener's own launchers, each given the URL as its one argument.
    app.spawn([uri = std::move(uri)] {
        static const std::vector<nlohmann::json> kSchemes = {
            {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
        if (auto opened = opener::open_url(uri, std::nullopt, kSchemes, {}); !opened)
            ORVANE_WARN(kTarget, "could not open ", uri, " in the browser: ", opened.error().message);
    });
}

void attach_navigation_policy(WebKitWebView* view, App& app) {
    auto* policy = new Policy{app, web::origin_of(app.context().deployment.production_origin)};
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), policy);
    g_signal_connect(view, "create", G_CALLBACK(on_create), policy);
    g_object_set_data_full(G_OBJECT(view), "orvane-navigation-policy", policy,
                           [](gpointer data) { delete static_cast<Policy*>(data); });
}

} // namespace orvane
