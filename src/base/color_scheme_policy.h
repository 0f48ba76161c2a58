#pragma once

// The desktop's dark or light style, as the settings portal and the
// desktop's own setting say it, and what the toolkit's dark-theme
// preference (which pages see as prefers-color-scheme) is made of it. Pure
// logic over GLib's variants; shell/color_scheme reads the desktop.

#include <glib.h>

#include <string_view>

namespace orvane::color_scheme {

enum class Scheme { NoPreference, Dark, Light };

// The portal's names of the setting.
inline constexpr const char* kPortalNamespace = "org.freedesktop.appearance";
inline constexpr const char* kPortalKey = "color-scheme";

// The portal's value: a uint32, 1 prefer dark, 2 prefer light, 0 (or
// anything else) no preference. Read answers it inside one variant more
// than ReadOne and SettingChanged do; either is taken. Null is no
// preference.
Scheme from_portal(GVariant* value);

// The desktop's own setting (org.gnome.desktop.interface color-scheme):
// "prefer-dark", "prefer-light", "default".
Scheme from_desktop_setting(std::string_view value);

// Whether the toolkit prefers its dark theme: as the scheme says, or
// without a preference as the toolkit did by itself.
bool prefer_dark(Scheme scheme, bool toolkit_default);

// "dark", "light", "no preference", for the log.
std::string_view name(Scheme scheme);

} // namespace orvane::color_scheme
