#pragma once

// Origins of URLs, and the one test of whether a URL is on an origin. Pure
// logic over GLib's URI parser.

#include <string>
#include <string_view>

namespace orvane {

// The origin (scheme "://" host [":" port]) of a URL or of an Origin header
// value, in the form the engine writes Origin headers: scheme and host in
// lower case, a scheme's default port left out, no path. Empty for text that
// has no such origin ("null", "about:blank", a data: URL, not a URL at all).
std::string origin_of(std::string_view url);

// Whether a URL or Origin header value has exactly this origin (itself
// written as origin_of writes it). Never a prefix test: a longer host, another
// port or a user name before "@" is another origin.
bool has_origin(std::string_view url, std::string_view origin);

} // namespace orvane
