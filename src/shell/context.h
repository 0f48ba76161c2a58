#pragma once

// The application context: everything fixed at build time, assembled once at
// start and read-only afterwards.

#include "shell/config.h"
#include "web/acl.h"
#include "web/assets.h"

#include <memory>

#include <string_view>
#include <vector>

namespace orvane {

struct Context {
    config::Deployment deployment;
    config::AppConfig config;
    config::PackageInfo package;
    config::Image default_window_icon;
    config::Image tray_icon;
    const web::AssetTable* assets = nullptr;
    // Injected in this order when the global page API is on.
    std::vector<std::string_view> global_api_scripts;
    // The resolved capability set the page bridge checks service calls against.
    std::shared_ptr<web::acl::Acl> acl;
};

Result<Context> create_context();

} // namespace orvane
