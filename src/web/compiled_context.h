#pragma once

// The application context as it was compiled in: the deployment values and
// the live origin, the configuration and package facts built from them, the
// window images and the global page API scripts; beside it, what is the web
// layer's own, the capability set the page bridge checks service calls
// against. The embedded assets are web::embedded_assets().

#include "base/result.h"
#include "core/context.h"
#include "web/acl.h"

#include <memory>

namespace orvane::web {

struct CompiledContext {
    Context context;
    std::shared_ptr<acl::Acl> acl;
};

Result<CompiledContext> compiled_context();

} // namespace orvane::web
