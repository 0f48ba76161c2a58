#include "web/page_origin.h"
#include "base/glib_ptr.h"
#include "base/text.h"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace orvane::web {

namespace {

using text::lower;

} // namespace

std::string origin_of(std::string_view url) {
    std::string text(url);
    UriPtr uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!uri)
        return {};
    const char* scheme = g_uri_get_scheme(uri.get());
    const char* host = g_uri_get_host(uri.get());
    if (!scheme || !host || !*host)
        return {};
    std::string name = lower(host);
    if (name.find(':') != std::string::npos)
        name = "[" + name + "]"; // an IPv6 address
    std::string origin = lower(scheme) + "://" + name;
    int port = g_uri_get_port(uri.get());
    std::string s = lower(scheme);
    bool default_port = (s == "http" && port == 80) || (s == "https" && port == 443);
    if (port > 0 && !default_port)
        origin += ":" + std::to_string(port);
    return origin;
}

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

bool has_origin(std::string_view url, std::string_view origin) {
    return !origin.empty() && origin_of(url) == origin;
}

} // namespace orvane::web
