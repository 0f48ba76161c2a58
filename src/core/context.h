#pragma once

// The application context: everything fixed at build time, assembled once at
// start and read-only afterwards.

#include "core/config.h"

#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct Context {
    config::Deployment deployment;
    // The origin of deployment.production_origin, as origin_of writes it: the
    // live site every origin test compares with.
    std::string live_origin;
    config::AppConfig config;
    config::PackageInfo package;
    config::Image default_window_icon;
    config::Image tray_icon;
    // Injected in this order when the global page API is on.
    std::vector<std::string_view> global_api_scripts;
};

} // namespace orvane
