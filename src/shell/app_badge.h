#pragma once

// navigator.setAppBadge and clearAppBadge for the live site's top-level
// documents, where the engine has none, and the title convention ("(3)
// Inbox") for documents that never call them. No other origin and no frame
// gets either: the scripts run only in top-level documents whose own origin
// is the live site's.

#include "web/badge_policy.h"

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace orvane {

// Once per web view. `on_badge` gets the site's badge whenever a page
// message sets it (the same badge again included). Main thread only.
void attach_app_badge(WebKitWebView* view, const std::string& live_origin,
                      std::function<void(const web::Badge&)> on_badge);

} // namespace orvane
