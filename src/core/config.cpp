#include "core/config.h"

#include "base/glib_ptr.h"
#include "core/build_version.h"

#include <glib.h>

namespace orvane::config {

std::string compose_csp(const Deployment& d) {
    const std::string every_subdomain = "https://*." + std::string(d.domain);
    const std::string every_subdomain_wss = "wss://*." + std::string(d.domain);
    const std::string production(d.production_origin), storage(d.storage_origin), api(d.api_origin);
    std::string csp;
    csp +=
        "default-src 'self' " + production + " " + every_subdomain + " " + storage + " 'unsafe-inline' data: blob:; ";
    csp += "img-src 'self' https: data: blob:; ";
    csp += "media-src 'self' https: data: blob:; ";
    csp += "connect-src 'self' " + production + " " + api + " " + every_subdomain + " " + storage + " " +
           every_subdomain_wss + "; ";
    csp += "style-src 'self' 'unsafe-inline' https:; ";
    csp += "font-src 'self' https: data:;";
    return csp;
}

Result<AppConfig> build_app_config(const Deployment& d) {
    AppConfig c;
    c.product_name = "Orvane";
    c.version = std::string(build_version());
    c.identifier = std::string(d.app_identifier);

    WindowConfig w;
    w.label = "main";
    w.title = "Orvane";
    w.url = "index.html";
    w.width = 1280;
    w.height = 800;
    w.min_width = 960;
    w.min_height = 640;
    w.center = false;
    w.create = true;
    w.incognito = false;
    w.zoom_hotkeys_enabled = false;
    c.windows.push_back(std::move(w));

    c.security.csp = compose_csp(d);
    c.security.asset_protocol_enabled = false;
    c.security.asset_protocol_scope = {"**"};

    TrayConfig tray;
    tray.icon_path = "icons/tray.png";
    tray.title = "Orvane";
    tray.icon_as_template = true;
    tray.menu_on_left_click = false;
    tray.show_menu_on_left_click = true;
    c.tray = std::move(tray);

    c.with_global_api = true;
    c.frontend_dist = "../ui/dist";
    c.dev_url = std::string(d.production_origin) + "/";
    c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                      "icons/icon.ico"};

    nlohmann::json updater = nlohmann::json::object();
    updater["active"] = true;
    updater["dialog"] = true;
    updater["endpoints"] = nlohmann::json::array({std::string(d.production_origin) + "/desktop/latest.json"});
    updater["pubkey"] = std::string(d.updater_pubkey);
    // Test builds talk to a loopback update server over plain HTTP.
    if (d.updater_insecure_transport)
        updater["dangerousInsecureTransportProtocol"] = true;
    c.plugins.emplace("updater", std::move(updater));

    // The two values that are parsed rather than copied.
    ORVANE_TRY_VOID(SemVer::parse(c.version));
    GErrorPtr error;
    UriPtr uri(g_uri_parse(c.dev_url.c_str(), G_URI_FLAGS_NONE, out_ptr(error)));
    if (!uri)
        return make_error(error_message(error));
    return c;
}

Result<PackageInfo> build_package_info(const AppConfig& config) {
    PackageInfo p;
    p.name = config.product_name;
    p.version = ORVANE_TRY(SemVer::parse(config.version));
    p.description = "Orvane native desktop client";
    p.package_name = "orvane-desktop";
    p.authors = "Orvane Desktop developers <desktop@orvane.example>";
    return p;
}

} // namespace orvane::config
