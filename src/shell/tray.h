#pragma once

// Tray icons: application indicators of the desktop's status area.

#include "shell/app.h"

namespace orvane::tray {

// The icon described by the configuration's tray section, built while the
// application is built.
Status build_configured_icon(App& app);

// The shell's own icon with its menu, built by the setup hook.
Status build_shell_icon(App& app);

} // namespace orvane::tray
