#include "services/log/log_service.h"

#include "services/log/logger.h"
#include "shell/app.h"

namespace orvane::services {

Status LogService::setup(App& app, const Json*) {
    const auto& context = app.context();
    return log::install_default(context.config.identifier, context.package.name);
}

bool LogService::handle(App&, Invocation&) { return false; }

} // namespace orvane::services
