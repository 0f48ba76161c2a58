#pragma once

// The main window's navigations: its main frame shows only the live site,
// the shell's own pages and the build's sign-in origins; a navigation
// elsewhere (a click, a script, a form, a redirect, a meta refresh) is
// cancelled and, for http and https, handed to the desktop's browser, and so
// is every new window. Frames navigate as their page makes them.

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
