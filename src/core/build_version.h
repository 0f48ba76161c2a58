#pragma once

// The version this binary reports and updates from: a build setting of its
// variant (the project's version unless a test variant sets another).

#include <string_view>

namespace orvane::config {

std::string_view build_version();

} // namespace orvane::config
