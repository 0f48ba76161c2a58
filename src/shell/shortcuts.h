#pragma once

// The main window's keyboard shortcuts (base/shortcut_policy): find in
// page, zoom, reload and quit. The page gets every key first, as in a
// browser: a key whose keydown it prevents is its own, and only a key it
// leaves alone reaches the shortcuts. Keys typed into the shell's own bars
// are the shell's.

#include "core/app.h"
#include "shell/find_bar.h"
#include "shell/main_window.h"
#include "shell/zoom.h"

namespace orvane {

// Main thread; once per window, after its find bar and zoom.
void attach_shortcuts(MainWindow& window, App& app, FindBar& find, PageZoom& zoom);

} // namespace orvane
