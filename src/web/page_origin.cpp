#include "web/page_origin.h"

namespace orvane::web {

std::string user_script_pattern(std::string_view origin) {
    auto host_start = origin.find("://");
    if (host_start == std::string_view::npos)
        return {};
    host_start += 3;
    std::string_view host = origin.substr(host_start);
    // The port follows the last colon, after a closing bracket for IPv6.
    auto colon = host.rfind(':');
    if (colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos)
        host = host.substr(0, colon);
    return std::string(origin.substr(0, host_start)) + std::string(host) + "/*";
}

} // namespace orvane::web
