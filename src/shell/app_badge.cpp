/*
 * Carries badge messages from the live site's pages to the shell. attach_app_badge installs a page
 * script and a relay script for one origin, then listens for string messages in the relay's own
 * world. A message that parses updates a PageBadge kept for the view, and the result goes to
 * on_badge.
 */
#include "shell/app_badge.h"

#include "base/glib_callbacks.h"
#include "base/glib_ptr.h"
#include "texts/page_scripts.h"
#include "web/user_scripts.h"

#include <memory>

namespace orvane {

namespace {

// The relay's script world and its message handler, which page scripts
// cannot reach.
constexpr const char* kWorld = "orvane-badge";
constexpr const char* kHandler = "orvaneBadge";

// The origin is used twice: as the value put into the script's text and as the origin the script
// is registered for.
void add_relay_script(WebKitUserContentManager* manager, const std::string& origin) {
    std::string script = web::with_value(embedded::app_badge_relay_js, "ORVANE_LIVE_ORIGIN", origin);
    web::add_user_script(manager, {.source = script, .frames = web::Frames::Top, .world = kWorld, .origin = origin});
}

} // namespace

void attach_app_badge(WebKitWebView* view, const std::string& live_origin,
                      std::function<void(const web::Badge&)> on_badge) {
    // Without a live origin no script is installed and on_badge is never called.
    if (live_origin.empty())
        return;
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    web::add_page_script(manager, embedded::app_badge_js, live_origin);
    add_relay_script(manager, live_origin);
    webkit_user_content_manager_register_script_message_handler_in_world(manager, kHandler, kWorld);
    // Owned by the signal's closure, so badge state carries over from one message to the next
    // until the handler is disconnected.
    auto badge = std::make_shared<web::PageBadge>();
    gulong handler =
        connect(manager, (std::string("script-message-received::") + kHandler).c_str(),
                [badge, on_badge = std::move(on_badge)](WebKitUserContentManager*, WebKitJavascriptResult* result) {
                    JSCValue* value = webkit_javascript_result_get_js_value(result);
                    if (!jsc_value_is_string(value))
                        return;
                    GCharPtr text(jsc_value_to_string(value));
                    if (auto message = web::read_badge_message(text.get()))
                        on_badge(badge->apply(*message));
                });
    // The manager, which the view holds, may outlive it.
    connect(view, "destroy", [handler](WebKitWebView* gone) {
        if (WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(gone))
            g_signal_handler_disconnect(manager, handler);
    });
}

} // namespace orvane
