#pragma once

// The main window's navigations: links that leave the site and every new
// window go to the desktop's browser; the rest stays in the window.

#include "core/app.h"

#include <webkit2/webkit2.h>

namespace orvane {

// Once per web view, before its first load.
void attach_navigation_policy(WebKitWebView* view, App& app);

} // namespace orvane
