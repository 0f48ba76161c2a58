#include "shell/global_api.h"

namespace orvane {

std::vector<std::string_view> global_api_scripts() {
    // Filled in as the page bridge and the desktop services provide their
    // page functions.
    return {};
}

} // namespace orvane
