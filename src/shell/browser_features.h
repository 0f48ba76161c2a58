#pragma once

// What the live site may use of the window as it would in a browser: camera
// and microphone capture (asked for through shell/permissions.h), media,
// fullscreen, spell checking in the user's languages, and a context menu fit
// for an application (web/context_menu.h).

#include "core/app.h"

#include <webkit2/webkit2.h>

namespace orvane {

// Once per web view, before its first load. Spell checking, in the user's
// languages, starts at the view's first key press or secondary click.
void attach_browser_features(WebKitWebView* view, App& app);

} // namespace orvane
