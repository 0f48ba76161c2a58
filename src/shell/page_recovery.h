#pragma once

// Keeps the main window from stranding the user: a failed load of the live
// site shows the local offline page (and is tried again by itself), a crashed
// or hung web content process is reloaded, and crashes that come too fast
// show the offline page too. The decisions are shell/recovery's.

#include <webkit2/webkit2.h>

#include <string>

namespace orvane {

// Attaches to the view for its whole life; production_origin is the live
// site's origin.
void attach_page_recovery(WebKitWebView* view, std::string production_origin);

} // namespace orvane
