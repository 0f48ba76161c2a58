#pragma once

// Tray icons: application indicators of the desktop's status area.

#include "core/app.h"
#include "shell/indicator.h"

#include <string_view>

// Main thread only, like every tray and window call (checked where the
// toolkit is reached).
namespace orvane::tray {

// The icon described by the configuration's tray section, built while the
// application is built. A desktop without any indicator library only skips
// it (with a warning); any other failure is returned.
Status build_configured_icon(App& app);

// The shell's own icon with its menu, built by the setup hook.
Status build_shell_icon(App& app);

// The shell's reaction to its menu (indicators report no clicks on the icon). Item ids compare exactly.
void handle_menu_event(App& app, std::string_view item_id);

// Removes the icon files; runs at exit.
void clean_up();

} // namespace orvane::tray
