#pragma once

// Assembles the application context from what was compiled in.

#include "base/result.h"
#include "core/context.h"
#include "web/acl.h"
#include "web/assets.h"

namespace orvane {

Result<Context> create_context();

} // namespace orvane
