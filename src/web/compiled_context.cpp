#include "web/compiled_context.h"

#include "web/acl.h"
#include "web/assets.h"

namespace orvane::web {

Result<Context> compiled_context() {
    Context context;
    context.deployment = config::deployment();
    context.config = ORVANE_TRY(config::build_app_config(context.deployment));
    context.package = ORVANE_TRY(config::build_package_info(context.config));
    context.assets = &embedded_assets();
    context.acl = acl::Acl::compiled();
    return context;
}

} // namespace orvane::web
