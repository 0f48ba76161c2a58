/*
 * Reduces a URL to a normalised origin string, so that two origins can be compared as plain text.
 */
#include "base/origin.h"
#include "base/glib_ptr.h"
#include "base/text.h"

#include <glib.h>

namespace orvane {

std::string origin_of(std::string_view url) {
    std::string text(url);
    UriPtr uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!uri)
        return {};
    const char* scheme = g_uri_get_scheme(uri.get());
    const char* host = g_uri_get_host(uri.get());
    if (!scheme || !host || !*host)
        return {};
    std::string name = text::lower(host);
    // GLib returns the host without its brackets.
    if (name.find(':') != std::string::npos)
        name = "[" + name + "]"; // an IPv6 address
    std::string s = text::lower(scheme);
    std::string origin = s + "://" + name;
    // -1 when the URL names no port.
    int port = g_uri_get_port(uri.get());
    bool default_port = (s == "http" && port == 80) || (s == "https" && port == 443);
    if (port > 0 && !default_port)
        origin += ":" + std::to_string(port);
    return origin;
}

bool has_origin(std::string_view url, std::string_view origin) {
    // Without the first test, an empty origin would match every URL that has none.
    return !origin.empty() && origin_of(url) == origin;
}

} // namespace orvane
