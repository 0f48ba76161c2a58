#pragma once

// The engine's permission requests and permission queries of the main
// window, answered from the one permission table (web/permission_policy.h) for the
// document that asks, which its own announcement of the call tells
// (web/page_evidence.h), never the window's address: the live site's own
// documents' requests for camera, microphone, screen or location prompt the
// user on the main window, naming the document's origin, with Allow and Deny
// and "Remember this decision"; remembered answers are kept in the data
// directory. Every other document (another origin, a frame of one, a
// sandboxed document, one that announced nothing) is refused without a
// prompt, noted once in the log.

#include "core/app.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace orvane {

// Once per web view, before its first load; prompts are attached to window.
void attach_permissions(WebKitWebView* view, GtkWindow* window, App& app);

} // namespace orvane
