#pragma once

// The application configuration: one read-only record fixed at build time.
// Deployment values come from the build settings; everything else is carried
// here as the shell ships it.

#include "base/semver.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::config {

struct Deployment {
    std::string_view app_identifier;
    std::string_view production_origin;
    std::string_view storage_origin;
    std::string_view api_origin;
    std::string_view domain;
    std::string_view updater_pubkey;
    bool updater_insecure_transport = false; // loopback test builds only
    // The engine's stand-in camera, microphone and screen: test builds only,
    // so capture can be tested on a machine without devices.
    bool mock_capture_devices = false;
    // Extra origins the main window may show at its top level (sign-in
    // providers), separated by commas; empty by default.
    std::string_view signin_origins;
};

// Values compiled into this binary.
const Deployment& deployment();

struct WindowConfig {
    std::string label = "main";
    std::string title;
    std::string url; // page of the app scheme, relative to its origin
    int width = 800;
    int height = 600;
    std::optional<int> min_width, min_height, max_width, max_height;
    std::optional<int> x, y;
    bool center = false;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool decorations = true;
    bool visible = true, focus = true, focusable = true;
    bool create = true;
    bool fullscreen = false, maximized = false, transparent = false;
    bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
    bool skip_taskbar = false, content_protected = false;
    bool shadow = true;
    bool drag_drop_enabled = true;
    bool incognito = false;
    bool zoom_hotkeys_enabled = false;
    std::optional<bool> devtools;
    bool javascript_disabled = false;
};

struct SecurityConfig {
    std::string csp;
    std::optional<std::string> dev_csp;
    bool freeze_prototype = false;
    bool dangerous_disable_asset_csp_modification = false;
    bool asset_protocol_enabled = false;
    std::vector<std::string> asset_protocol_scope;
    bool isolation_pattern = false;
    std::vector<std::string> capabilities; // empty: every compiled-in capability applies
};

struct TrayConfig {
    std::optional<std::string> id;
    std::string icon_path;
    std::optional<std::string> title;
    std::optional<std::string> tooltip;
    bool icon_as_template = false;
    bool menu_on_left_click = false;
    bool show_menu_on_left_click = true;
};

struct Image {
    int width = 0;
    int height = 0;
    std::span<const std::uint8_t> rgba; // rows top to bottom
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string description;
    std::string package_name;
    std::string authors;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::optional<std::string> main_binary_name;
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    std::optional<TrayConfig> tray;
    bool with_global_api = false;
    bool macos_private_api = false;
    bool enable_gtk_app_id = false;
    std::string frontend_dist;
    std::string dev_url;
    std::vector<std::string> bundle_icons;
    // Service sections by service name, each decoded by its service.
    std::map<std::string, nlohmann::json, std::less<>> plugins;
};

// Composes the content security policy from the deployment values.
std::string compose_csp(const Deployment& deployment);

// Builds the record; fails only if the version or the development address
// does not parse.
Result<AppConfig> build_app_config(const Deployment& deployment);
Result<PackageInfo> build_package_info(const AppConfig& config);

} // namespace orvane::config
