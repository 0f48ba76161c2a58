#pragma once

// The live site's web notifications, delivered by the shell itself: the
// production origin is granted the engine's notification permission, and
// each notification it shows goes to the desktop's notification server,
// replacing the one of its tag still shown. A click brings the window
// forward (with the server's activation token when it sends one) and
// reaches the page's onclick; a close on either side closes the other. No
// other origin is granted anything.

#include "core/app.h"
#include "shell/attention.h"

#include <webkit2/webkit2.h>

namespace orvane {

// Once per web context, before any page loads.
void grant_live_notifications(WebKitWebContext* context, App& app);

// Once per web view. A notification shown asks for attention while the
// window has no focus.
void attach_live_notifications(WebKitWebView* view, App& app, Attention& attention);

// Whether one more notification for a page may go to the desktop: at most 20
// within any 10 seconds, the live site's and downloads' together; the first
// one dropped in a flood leaves a warning. Main thread only.
bool admit_desktop_notification();

} // namespace orvane
