#pragma once

// Tray icons: application indicators of the desktop's status area.

#include "core/app.h"
#include "shell/indicator.h"
#include "shell/tray_icon_policy.h"

#include <cstdint>
#include <string_view>
#include <vector>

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

// Shows the state on the shell tray icon: drawn on the brand mark and
// written as a new icon file. A state the icon already shows changes
// nothing; before the icon is built, it is drawn when the icon is.
void show_state(const TrayIconState& state);

// An icon image that holds its own pixels.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
    config::Image image() const { return {width, height, rgba}; }
};

// The mark with the state's badge and capture dot drawn on it; the mark's
// own pixels when the state is plain.
Picture draw_icon(const config::Image& mark, const TrayIconState& state);

// Removes the icon files; runs at exit.
void clean_up();

} // namespace orvane::tray
