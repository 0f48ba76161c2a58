/*
 * Fills the application record from the deployment values and fixed settings, and parses the
 * version and live origin up front so that a malformed one fails the build of the record instead
 * of a later use.
 */
#include "core/config.h"

#include "base/glib_ptr.h"
#include "core/build_version.h"

#include <glib.h>

namespace orvane::config {

std::string compose_csp(const Deployment& d) {
    // In a policy the wildcard covers subdomains but not the bare domain: with example.com it
    // matches a.example.com, not example.com itself.
    const std::string every_subdomain = "https://*." + std::string(d.domain);
    const std::string every_subdomain_wss = "wss://*." + std::string(d.domain);
    const std::string production(d.production_origin), storage(d.storage_origin), api(d.api_origin);
    std::string csp;
    csp +=
        "default-src 'self' " + production + " " + every_subdomain + " " + storage + " 'unsafe-inline' data: blob:; ";
    csp += "img-src 'self' https: data: blob:; ";
    csp += "media-src 'self' https: data: blob:; ";
    // WebSocket addresses need an entry of their own, as an https source does not match a wss
    // address.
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

    // Fields not set here keep WindowConfig's defaults, so the window is resizable and visible and
    // has no maximum size.
    WindowConfig w;
    w.label = "main";
    w.title = "Orvane";
    w.url = "index.html";
    w.width = 1280;
    w.height = 800;
    w.min_width = 960;
    w.min_height = 640;
    c.windows.push_back(std::move(w));

    c.csp = compose_csp(d);
    c.tray = TrayConfig{.id = "main", .title = "Orvane"};
    c.with_global_api = true;

    // The two values that are parsed rather than copied.
    ORVANE_TRY_VOID(SemVer::parse(c.version));
    const std::string live = std::string(d.production_origin) + "/";
    GErrorPtr error;
    UriPtr uri(g_uri_parse(live.c_str(), G_URI_FLAGS_NONE, out_ptr(error)));
    if (!uri)
        return make_error(error_message(error));
    return c;
}

// Parses the version again because the record keeps it as text; a record from build_app_config has
// already passed the same parse.
Result<PackageInfo> build_package_info(const AppConfig& config) {
    PackageInfo p;
    p.name = config.product_name;
    p.version = ORVANE_TRY(SemVer::parse(config.version));
    return p;
}

} // namespace orvane::config
