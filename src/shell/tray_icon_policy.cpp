#include "shell/tray_icon_policy.h"

namespace orvane::tray {

namespace {

// Sixteenths of the icon's size, at least one pixel.
int part(int size, int sixteenths) {
    int pixels = (size * sixteenths + 8) / 16;
    return pixels > 0 ? pixels : 1;
}

} // namespace

TrayIconLayout tray_icon_layout(const TrayIconState& state, int size) {
    TrayIconLayout layout;
    switch (state.badge.kind) {
    case web::Badge::Kind::None: break;
    case web::Badge::Kind::Flag: {
        int dot = part(size, 6);
        layout.badge = Box{size - dot, 0, dot, dot};
        break;
    }
    case web::Badge::Kind::Count: {
        layout.text = web::badge_text(state.badge);
        // Half the icon high; each digit after the first widens it, "99+"
        // nearly spans the mark.
        int height = part(size, 8);
        int width = height + part(size, 3) * static_cast<int>(layout.text.size() - 1);
        if (width > size)
            width = size;
        layout.badge = Box{size - width, 0, width, height};
        break;
    }
    }
    if (state.capturing) {
        // Below the badge's half of the icon, whatever the badge.
        int dot = part(size, 5);
        layout.capture = Box{size - dot, size - dot, dot, dot};
    }
    return layout;
}

} // namespace orvane::tray
