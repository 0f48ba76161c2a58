/*
 * Each event method takes a snapshot with shown(), changes the state and returns since(before), so
 * the caller gets just the launcher, tray and urgency values that differ from the snapshot.
 */
#include "shell/attention_policy.h"

namespace orvane::attention {

std::string launcher_uri(std::string_view desktop_entry) {
    return "application://" + std::string(desktop_entry) + ".desktop";
}

LauncherEntry AttentionState::launcher() const {
    // A badge of another kind gives count 0 and hidden, so going from 3 to a flag sends {0, false,
    // urgent_}.
    bool counted = badge_.kind == web::Badge::Kind::Count;
    return {counted ? static_cast<std::int64_t>(badge_.count) : 0, counted, urgent_};
}

Changes AttentionState::since(const Shown& before) const {
    Changes changes;
    Shown now = shown();
    if (now.launcher != before.launcher)
        changes.launcher = now.launcher;
    if (now.tray != before.tray)
        changes.tray = now.tray;
    if (now.urgent != before.urgent)
        changes.urgent = now.urgent;
    return changes;
}

Changes AttentionState::set_badge(const web::Badge& badge, bool window_focused) {
    Shown before = shown();
    // Must run before badge_ is overwritten, since a rise is judged against the old badge.
    if (!window_focused && web::badge_rises(badge_, badge))
        urgent_ = true;
    badge_ = badge;
    return since(before);
}

Changes AttentionState::notification_shown(bool window_focused) {
    Shown before = shown();
    if (!window_focused)
        urgent_ = true;
    return since(before);
}

Changes AttentionState::window_focused() {
    Shown before = shown();
    urgent_ = false;
    return since(before);
}

Changes AttentionState::set_capturing(bool capturing) {
    Shown before = shown();
    capturing_ = capturing;
    return since(before);
}

} // namespace orvane::attention
