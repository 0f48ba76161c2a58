#pragma once

// The shell tray icon's picture as one value: the brand mark, the live
// site's badge on it, and whether a page is capturing (camera, microphone or
// screen). Both marks come from this one value, so they never fight over the
// icon. Pure logic: where each mark goes; shell/tray draws it.

#include "web/badge_policy.h"

#include <optional>
#include <string>

namespace orvane::tray {

struct TrayIconState {
    web::Badge badge;
    bool capturing = false;

    // The brand mark alone, as the icon is without news or capture.
    bool plain() const { return badge.kind == web::Badge::Kind::None && !capturing; }
    bool operator==(const TrayIconState&) const = default;
};

// A box in pixels of the icon, drawn with round ends: a dot when it is as
// wide as it is high.
struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Box&) const = default;
};

struct TrayIconLayout {
    // The badge in the top right corner, with its number centred in it
    // (empty for a badge without one).
    std::optional<Box> badge;
    std::string text;
    // The capture dot in the bottom right corner, clear of the badge.
    std::optional<Box> capture;
};

// Where the marks go on a square icon of `size` pixels.
TrayIconLayout tray_icon_layout(const TrayIconState& state, int size);

} // namespace orvane::tray
