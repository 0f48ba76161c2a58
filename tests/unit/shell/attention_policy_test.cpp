/*
 * Drives one AttentionState through a fixed run of badge, notification, focus and capture events
 * and checks what each event reports as changed. The state carries over from step to step, so an
 * expected result depends on all the steps before it. Changes are compared as text made by
 * describe, and the final launcher, tray and urgent values are read back at the end. A separate
 * test ties the launcher address and window class to the packaged desktop entry.
 */
#include "core/config.h"
#include "shell/attention_policy.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

using orvane::attention::AttentionState;
using orvane::attention::Changes;
using orvane::attention::LauncherEntry;
using orvane::tray::TrayIconState;
using orvane::web::Badge;

namespace {

// Writes only the parts that are present, so a missing part and an unexpected one both show up as
// different text. An absent urgent prints nothing while a false one prints urgent{0}, which keeps
// "no change" apart from "stop asking". LauncherEntry{3, true, false} becomes launcher{3,1,0}.
std::string describe(const Changes& c) {
    std::ostringstream out;
    if (c.launcher)
        out << "launcher{" << c.launcher->count << "," << c.launcher->count_visible << "," << c.launcher->urgent
            << "} ";
    if (c.tray)
        out << "tray{" << int(c.tray->badge.kind) << ":" << c.tray->badge.count << "," << c.tray->capturing << "} ";
    if (c.urgent)
        out << "urgent{" << *c.urgent << "}";
    return out.str();
}

} // namespace

TEST(AttentionPolicy, EachEventAnswersOnlyWhatChanged) {
    using Event = std::function<Changes(AttentionState&)>;
    // Each helper returns an event that runs later, in the loop below, so the badge and the focus
    // flag are captured by value; references to the parameters would dangle by then.
    auto badge = [](Badge b, bool focused) -> Event {
        return [=](AttentionState& s) { return s.set_badge(b, focused); };
    };
    auto shown = [](bool focused) -> Event { return [=](AttentionState& s) { return s.notification_shown(focused); }; };
    Event focus = [](AttentionState& s) { return s.window_focused(); };
    auto capture = [](bool on) -> Event { return [=](AttentionState& s) { return s.set_capturing(on); }; };
    constexpr bool kFocused = true, kElsewhere = false;
    struct Step {
        const char* what;
        Event event;
        Changes changes;
    };
    // The order matters, as each row starts from the state the previous one left. Count 3 with
    // focus asks for nothing; 5 without focus is a rise, so urgent becomes true; 2 is a fall, so
    // the launcher entry still carries urgent but the urgent part is empty, having not changed;
    // focus then reports false. Moving or removing a row changes what later rows should expect.
    const Step steps[] = {
        {"a count while the window has the focus",
         badge(Badge::of(3), kFocused),
         {LauncherEntry{3, true, false}, TrayIconState{Badge::of(3)}, {}}},
        {"the same count again", badge(Badge::of(3), kElsewhere), {}},
        {"a rise while the focus is elsewhere",
         badge(Badge::of(5), kElsewhere),
         {LauncherEntry{5, true, true}, TrayIconState{Badge::of(5)}, true}},
        {"a fall keeps the window asking",
         badge(Badge::of(2), kElsewhere),
         {LauncherEntry{2, true, true}, TrayIconState{Badge::of(2)}, {}}},
        {"the focus ends the asking", focus, {LauncherEntry{2, true, false}, {}, false}},
        {"a flag has no count on the dock",
         badge(Badge::flag(), kFocused),
         {LauncherEntry{0, false, false}, TrayIconState{Badge::flag()}, {}}},
        {"cleared: only the tray had a flag to lose",
         badge(Badge::none(), kElsewhere),
         {{}, TrayIconState{Badge::none()}, {}}},
        {"a notification while the focus is elsewhere", shown(kElsewhere), {LauncherEntry{0, false, true}, {}, true}},
        {"another one", shown(kElsewhere), {}},
        {"capture shows on the tray alone", capture(true), {{}, TrayIconState{Badge::none(), true}, {}}},
        {"capture again", capture(true), {}},
        {"a flag beside the capture dot",
         badge(Badge::flag(), kElsewhere),
         {{}, TrayIconState{Badge::flag(), true}, {}}},
        {"the focus again", focus, {LauncherEntry{0, false, false}, {}, false}},
        {"focus with nothing asked", focus, {}},
        {"a notification in front of the user", shown(kFocused), {}},
        {"a count in front of the user",
         badge(Badge::of(120), kFocused),
         {LauncherEntry{120, true, false}, TrayIconState{Badge::of(120), true}, {}}},
        {"capture ends", capture(false), {{}, TrayIconState{Badge::of(120), false}, {}}},
    };
    AttentionState state;
    for (const auto& step : steps) {
        Changes got = step.event(state);
        EXPECT_EQ(describe(got), describe(step.changes)) << step.what;
        // empty() is checked on its own because describe never calls it; a step that changes
        // nothing must also say so.
        EXPECT_EQ(got.empty(), step.changes.empty()) << step.what;
    }
    // The accessors must agree with the sum of the steps: the count of 120 stays after capture
    // ends, and nothing is left asking.
    EXPECT_EQ(state.launcher(), (LauncherEntry{120, true, false}));
    EXPECT_EQ(state.tray(), (TrayIconState{Badge::of(120), false}));
    EXPECT_FALSE(state.urgent());
}

TEST(AttentionPolicy, TheLauncherAddressNamesTheInstalledLauncher) {
    EXPECT_EQ(orvane::attention::launcher_uri("orvane-desktop"), "application://orvane-desktop.desktop");
    // The launcher the packages install is named after the desktop entry,
    // and its window class is the one the program gives its window.
    std::string name(orvane::config::kDesktopEntry);
    std::ifstream launcher(std::string(ORVANE_SOURCE_DIR) + "/packaging/" + name + ".desktop");
    ASSERT_TRUE(launcher) << name;
    std::string line, wm_class;
    // If the key is missing, wm_class stays empty and the comparison below fails. If it appears
    // more than once, the last one counts.
    while (std::getline(launcher, line))
        if (line.rfind("StartupWMClass=", 0) == 0)
            wm_class = line.substr(line.find('=') + 1);
    EXPECT_EQ(wm_class, name);
}
