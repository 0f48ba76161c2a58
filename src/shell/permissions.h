#pragma once

// The engine's permission requests and permission queries of the main
// window, answered from the one permission table (web/permissions.h): the
// live site's requests for camera, microphone, screen or location prompt the
// user on the main window, with Allow and Deny and "Remember this decision";
// remembered answers are kept in the data directory. Every other origin, and
// every frame of another origin, is refused without a prompt, noted once in
// the log.

#include "core/app.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace orvane {

// Once per web view, before its first load; prompts are attached to window.
void attach_permissions(WebKitWebView* view, GtkWindow* window, App& app);

} // namespace orvane
