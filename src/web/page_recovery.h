#pragma once

// Keeps the main window from stranding the user: a failed load of a web page
// shows the local offline page (and a GET is tried again by itself), a
// crashed or hung web content process is reloaded, and crashes that come too
// fast show the offline page too, with retries that back off until a page
// stays up. The answer to a form is never loaded again by the shell. The
// decisions are web/recovery_policy's.

#include "web/navigation_policy.h"

#include <webkit2/webkit2.h>

#include <string>

namespace orvane::web {

// Attaches to the view for its whole life; live_origin is the live site's
// origin, whose home a crash with nothing better to return to loads. Only
// pages of the origins the window may show are recovered: a failed load of
// any other origin leaves the window on the page it showed.
void attach_page_recovery(WebKitWebView* view, std::string live_origin, TopLevelOrigins shown);

enum class Cache { Use, Bypass };

// The user's reload (Ctrl+R, F5): on the offline page it is the page's own
// button, Retry (or, for the answer to a form, Reload, which opens the
// address without the form); on any other page the engine's reload, which
// sends no form again without asking (shell/form_resend).
void reload_page(WebKitWebView* view, Cache cache);

} // namespace orvane::web
