/*
 * Checks where the tray icon's marks go, as plain rectangles and text without drawing anything.
 * One test compares the layout for the 32-pixel icon with fixed boxes. The other walks through
 * several icon sizes and checks rules that must hold at each: marks stay inside the icon, keep
 * their corner and do not overlap.
 */
#include "shell/tray_icon_policy.h"

#include <gtest/gtest.h>

using orvane::tray::Box;
using orvane::tray::tray_icon_layout;
using orvane::tray::TrayIconState;
using orvane::web::Badge;

namespace {

// The right and bottom edges are exclusive, so a box may end exactly at size: x 20 with width 12
// fits a 32-pixel icon. An empty box does not count as inside.
bool inside(const Box& box, int size) {
    return box.x >= 0 && box.y >= 0 && box.width > 0 && box.height > 0 && box.x + box.width <= size &&
           box.y + box.height <= size;
}

// Boxes that only touch do not overlap. A badge covering rows 0 to 15 and a dot starting at row 22
// are apart, whatever their columns.
bool overlap(const Box& a, const Box& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

} // namespace

// The badge grows to the left as its text gets longer, while its right edge stays at 32: 16 + 16,
// 10 + 22 and 4 + 28. Counts above 99 share the text "99+".
TEST(TrayIconPolicy, WhereTheMarksGoOnTheShellsIcon) {
    struct Case {
        TrayIconState state;
        std::optional<Box> badge;
        const char* text;
        std::optional<Box> capture;
    };
    // The tray's 32-pixel icon: the badge in the top right corner, wider
    // with each digit, the capture dot in the bottom right one.
    const Case cases[] = {
        {{Badge::none(), false}, {}, "", {}},
        {{Badge::flag(), false}, Box{20, 0, 12, 12}, "", {}},
        {{Badge::of(7), false}, Box{16, 0, 16, 16}, "7", {}},
        {{Badge::of(42), false}, Box{10, 0, 22, 16}, "42", {}},
        {{Badge::of(99), false}, Box{10, 0, 22, 16}, "99", {}},
        {{Badge::of(100), false}, Box{4, 0, 28, 16}, "99+", {}},
        {{Badge::none(), true}, {}, "", Box{22, 22, 10, 10}},
        {{Badge::flag(), true}, Box{20, 0, 12, 12}, "", Box{22, 22, 10, 10}},
        {{Badge::of(100), true}, Box{4, 0, 28, 16}, "99+", Box{22, 22, 10, 10}},
    };
    for (const auto& c : cases) {
        auto layout = tray_icon_layout(c.state, 32);
        EXPECT_EQ(layout.badge, c.badge) << c.text;
        EXPECT_EQ(layout.text, c.text);
        EXPECT_EQ(layout.capture, c.capture) << c.text;
        // A state is plain exactly when it puts neither mark on the icon.
        EXPECT_EQ(c.state.plain(), !c.badge && !c.capture) << c.text;
    }
}

// Runs every pairing of the listed badges and capture states. Small sizes are where rounding or
// minimum sizes could push the two marks together.
TEST(TrayIconPolicy, TheBadgeAndTheCaptureDotNeverMeetAtAnySize) {
    const Badge badges[] = {Badge::none(), Badge::flag(), Badge::of(1), Badge::of(10), Badge::of(1000)};
    for (int size : {16, 22, 24, 32, 48, 64, 128}) {
        for (const auto& badge : badges) {
            for (bool capturing : {false, true}) {
                auto layout = tray_icon_layout({badge, capturing}, size);
                EXPECT_EQ(layout.badge.has_value(), badge.kind != Badge::Kind::None);
                EXPECT_EQ(layout.capture.has_value(), capturing);
                if (layout.badge) {
                    EXPECT_TRUE(inside(*layout.badge, size)) << size;
                    // Round: a dot as wide as high, a count at least as wide.
                    EXPECT_GE(layout.badge->width, layout.badge->height) << size;
                    // The badge must end at the icon's right edge and start at its top, however
                    // wide it is.
                    EXPECT_EQ(layout.badge->x + layout.badge->width, size) << size;
                    EXPECT_EQ(layout.badge->y, 0) << size;
                }
                if (layout.capture) {
                    EXPECT_TRUE(inside(*layout.capture, size)) << size;
                    EXPECT_EQ(layout.capture->width, layout.capture->height) << size;
                }
                if (layout.badge && layout.capture) {
                    EXPECT_FALSE(overlap(*layout.badge, *layout.capture)) << size;
                }
            }
        }
    }
}
