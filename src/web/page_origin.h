#pragma once

// Origins of pages, as the trust boundary of the main window compares them,
// and the engine's pattern for them. Pure logic.

#include "base/origin.h"

#include <string>
#include <string_view>

namespace orvane::web {

// The one origin test of every layer, for the page side's callers.
using orvane::has_origin;
using orvane::origin_of;

// The engine's allow-list pattern for the documents of an origin: scheme,
// host and any path. Such patterns cannot hold a port, so one matches every
// port of the host; the scripts it admits check the port themselves.
std::string user_script_pattern(std::string_view origin);

} // namespace orvane::web
