#pragma once

// The global page API scripts, in injection order: the core bundle that
// defines the global object first, then one script per desktop service.

#include <string_view>
#include <vector>

namespace orvane {

std::vector<std::string_view> global_api_scripts();

} // namespace orvane
