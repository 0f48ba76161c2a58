#pragma once

// Follows the desktop's dark or light style while the program runs: the
// settings portal's colour scheme (org.freedesktop.portal.Settings,
// org.freedesktop.appearance color-scheme, and its SettingChanged signal),
// without a portal the desktop's own setting, else the toolkit's default.
// The toolkit's dark-theme preference follows it, and with it the pages'
// prefers-color-scheme. The values are base/color_scheme_policy's.

#include <memory>

namespace orvane {

class DesktopColorScheme {
  public:
    // Main thread, once the toolkit is up; answers arrive on the main loop.
    DesktopColorScheme();
    ~DesktopColorScheme();
    DesktopColorScheme(const DesktopColorScheme&) = delete;
    DesktopColorScheme& operator=(const DesktopColorScheme&) = delete;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace orvane
