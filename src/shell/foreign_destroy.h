#pragma once

// A window that another X client destroys (a tool, a window manager's
// clean-up) takes the requests still in flight with it, and the toolkit
// would end the whole program over the errors they bring back. Those errors
// are the window's end, not the program's: the window's own destroy then
// ends the program normally.

#include <gtk/gtk.h>

namespace orvane {

// Main thread only. Does nothing off X11.
void tolerate_foreign_destroy(GtkWindow* window);

} // namespace orvane
