#pragma once

// What the desktop shows of the live site's news, all from one state: the
// badge on the dock's launcher entry and on the shell tray icon, and the
// window asking for attention (its urgency hint, and the entry's urgent
// flag). Pure logic: every event answers only what changed, which
// shell/attention then sends or draws, so nothing is sent twice.

#include "shell/tray_icon_policy.h"
#include "web/badge_policy.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::attention {

// The launcher entry's properties of the dock's badge interface
// (com.canonical.Unity.LauncherEntry): a count, whether to show it, and
// whether the window asks for attention. The interface has no badge without
// a number, so a flag shows no count there.
struct LauncherEntry {
    std::int64_t count = 0;
    bool count_visible = false;
    bool urgent = false;
    bool operator==(const LauncherEntry&) const = default;
};

// The address by which docks match the entry to a launcher:
// "application://<desktop entry>.desktop".
std::string launcher_uri(std::string_view desktop_entry);

struct Changes {
    std::optional<LauncherEntry> launcher;
    std::optional<tray::TrayIconState> tray;
    std::optional<bool> urgent; // the window's urgency hint
    bool empty() const { return !launcher && !tray && !urgent; }
};

class AttentionState {
  public:
    // The site's badge. A badge that rises while the window has no focus
    // asks for attention.
    Changes set_badge(const web::Badge& badge, bool window_focused);
    // A notification of the live site reached the desktop.
    Changes notification_shown(bool window_focused);
    // The window got the focus: it asks for attention no more.
    Changes window_focused();
    // A page captures camera, microphone or screen (the tray's capture dot).
    Changes set_capturing(bool capturing);

    const web::Badge& badge() const { return badge_; }
    bool urgent() const { return urgent_; }
    LauncherEntry launcher() const;
    tray::TrayIconState tray() const { return {badge_, capturing_}; }

  private:
    struct Shown {
        LauncherEntry launcher;
        tray::TrayIconState tray;
        bool urgent = false;
    };
    Shown shown() const { return {launcher(), tray(), urgent_}; }
    // What differs between what was shown before an event and now.
    Changes since(const Shown& before) const;

    web::Badge badge_;
    bool urgent_ = false;
    bool capturing_ = false;
};

} // namespace orvane::attention
