#pragma once

// The application configuration: one read-only record fixed at build time.
// Deployment values come from the build settings; everything else is carried
// here as the shell ships it.

#include "base/semver.h"

#include <cstdint>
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

// The program's name to the desktop: its launcher is installed as
// <name>.desktop, and the window's class and application id, the badge's
// application:// address and every notification's desktop-entry hint say
// the same, so that the desktop ties them all to that one launcher.
inline constexpr std::string_view kDesktopEntry = "orvane-desktop";

// The main window as the shell builds it.
struct WindowConfig {
    std::string label = "main";
    std::string title;
    std::string url; // page of the app scheme, relative to its origin
    int width = 800;
    int height = 600;
    std::optional<int> min_width, min_height, max_width, max_height;
    std::optional<int> x, y;
    bool center = false;
    bool resizable = true;
    bool decorations = true;
    bool visible = true, focus = true, focusable = true;
    bool create = true;
    bool fullscreen = false, maximized = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    std::optional<bool> devtools;
    bool javascript_disabled = false;
};

struct TrayConfig {
    std::string id = "main";
    std::optional<std::string> title; // shown by the indicator beside the icon
};

struct Image {
    int width = 0;
    int height = 0;
    std::span<const std::uint8_t> rgba; // rows top to bottom
};

struct PackageInfo {
    std::string name;
    SemVer version;
};

// What the shell reads of the application; fixed at build time.
struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    std::string csp; // of the app scheme's pages
    std::optional<TrayConfig> tray;
    bool with_global_api = false;
};

// Composes the content security policy from the deployment values.
std::string compose_csp(const Deployment& deployment);

// Builds the record; fails only if the version or the live origin does not
// parse.
Result<AppConfig> build_app_config(const Deployment& deployment);
Result<PackageInfo> build_package_info(const AppConfig& config);

} // namespace orvane::config
