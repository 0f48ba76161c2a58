/*
 * Fills one context step by step from the deployment values, where later steps read fields that
 * earlier ones set.
 */
#include "web/compiled_context.h"

#include "base/origin.h"
#include "web/acl.h"
#include "web/assets.h"
#include "web/global_api.h"

namespace orvane::web {

Result<Context> compiled_context() {
    Context context;
    context.deployment = config::deployment();
    context.live_origin = origin_of(context.deployment.production_origin);
    context.config = ORVANE_TRY(config::build_app_config(context.deployment));
    context.package = ORVANE_TRY(config::build_package_info(context.config));
    context.assets = &embedded_assets();
    context.acl = acl::Acl::compiled();
    // Reads the config built above, so it must stay after that step; without the flag no scripts
    // are added here.
    if (context.config.with_global_api)
        context.global_api_scripts = global_api_scripts();
    return context;
}

} // namespace orvane::web
