#include "shell/tray.h"

#include "base/logger.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvane::tray {

namespace {

constexpr std::string_view kTarget = log::kShellTarget;

// Both icons live until the process ends; the desktop removes them then.
std::vector<std::unique_ptr<indicator::TrayIcon>>& icons() {
    static std::vector<std::unique_ptr<indicator::TrayIcon>> all;
    return all;
}

// The configured icon is built before the logger exists; a warning about it
// is kept until the setup hook can log it.
std::string& deferred_warning() {
    static std::string text;
    return text;
}

void warn(std::string text) {
    if (log::enabled(log::Level::Warn))
        ORVANE_WARN(kTarget, text);
    else
        deferred_warning() = std::move(text);
}

// Four zero bytes: a fully transparent pixel, for an application without a
// window icon.
constexpr std::array<std::uint8_t, 4> kTransparentPixel{};

} // namespace

Status build_configured_icon(App& app) {
    const auto& tray = app.context().config.tray;
    if (!tray)
        return {};
    if (auto lib = indicator::library(); !lib) {
        // The program must run on a desktop without a status area library.
        warn("tray icon " + tray->id + " skipped: " + lib.error().message);
        return {};
    }
    indicator::IconSpec spec;
    spec.id = tray->id;
    spec.title = tray->title;
    spec.icon = app.context().tray_icon;
    icons().push_back(ORVANE_TRY(indicator::TrayIcon::build(std::move(spec))));
    return {};
}

Status build_shell_icon(App& app) {
    if (std::string pending = std::exchange(deferred_warning(), {}); !pending.empty())
        ORVANE_WARN(kTarget, pending);

    std::vector<indicator::MenuEntry> entries;
    entries.push_back(ORVANE_TRY(indicator::menu_item("show", "Open Orvane", true)));
    entries.push_back(indicator::separator());
    entries.push_back(ORVANE_TRY(indicator::menu_item("quit", "Quit Orvane", true)));
    auto menu = ORVANE_TRY(indicator::Menu::create(std::move(entries)));

    indicator::IconSpec spec;
    spec.id = "orvane-tray";
    const auto& window_icon = app.context().default_window_icon;
    spec.icon = window_icon.rgba.empty() ? config::Image{1, 1, kTransparentPixel} : window_icon;
    spec.menu = std::move(menu);
    spec.on_menu_event = [&app](std::string_view id) { handle_menu_event(app, id); };
    icons().push_back(ORVANE_TRY(indicator::TrayIcon::build(std::move(spec))));
    return {};
}

void handle_menu_event(App& app, std::string_view item_id) {
    if (item_id == "show")
        app.show_main_window();
    else if (item_id == "quit")
        app.request_exit(0);
}

void clean_up() {
    indicator::remove_icon_directory();
}

} // namespace orvane::tray
