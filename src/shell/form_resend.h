#pragma once

// A form is never sent again behind the user's back: reloading (or going
// back to) a page that is the answer to a form would send the form again,
// so the window asks first, as browsers do, and offers to load the address
// without the form instead.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace orvane {

// Main thread; once per web view, whose life it shares.
void attach_form_resend_guard(WebKitWebView* view, GtkWindow* window);

} // namespace orvane
