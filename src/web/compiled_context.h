#pragma once

// The application context as far as the web layer knows it: the deployment
// values and the live origin, the configuration and package facts built from
// them, the embedded assets, the capability set and the global page API
// scripts. The shell adds its window images (shell/context.h).

#include "base/result.h"
#include "core/context.h"

namespace orvane::web {

Result<Context> compiled_context();

} // namespace orvane::web
