#include "web/compiled_context.h"

#include "base/origin.h"
#include "web/embedded_images.h"
#include "web/global_api.h"

namespace orvane::web {

Result<CompiledContext> compiled_context() {
    Context context;
    context.deployment = config::deployment();
    context.live_origin = origin_of(context.deployment.production_origin);
    context.config = ORVANE_TRY(config::build_app_config(context.deployment));
    context.package = ORVANE_TRY(config::build_package_info(context.config));
    context.default_window_icon = embedded::window_icon();
    context.tray_icon = embedded::tray_icon();
    if (context.config.with_global_api)
        context.global_api_scripts = global_api_scripts();
    return CompiledContext{std::move(context), acl::Acl::compiled()};
}

} // namespace orvane::web
