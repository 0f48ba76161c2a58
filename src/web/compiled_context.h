#pragma once

// The application context as far as the web layer knows it: the deployment
// values, the configuration and package facts built from them, the embedded
// assets and the capability set. The shell adds its window images and the
// global page API (shell/context.h).

#include "base/result.h"
#include "core/context.h"

namespace orvane::web {

Result<Context> compiled_context();

} // namespace orvane::web
