#pragma once

// The main window's navigations: links that leave the site and every new
// window go to the desktop's browser; the rest stays in the window.

#include "core/app.h"

#include <webkit2/webkit2.h>

#include <string>

namespace orvane {

// Hands an http, https, mailto or tel URL to the desktop's browser, off the
// main thread; a failure is logged.
void open_in_browser(App& app, std::string uri);

// Once per web view, before its first load.
void attach_navigation_policy(WebKitWebView* view, App& app);

} // namespace orvane
