#pragma once

// Origins of pages, as the trust boundary of the main window compares them.
// Pure logic.

#include <string>
#include <string_view>

namespace orvane::web {

// The origin (scheme "://" host [":" port]) of a URL or of an Origin header
// value, in the form the engine writes Origin headers: scheme and host in
// lower case, a scheme's default port left out, no path. Empty for text that
// has no such origin ("null", "about:blank", a data: URL, not a URL at all).
std::string origin_of(std::string_view url);

// Whether a URL or Origin header value has exactly this origin (itself
// written as origin_of writes it).
bool has_origin(std::string_view url, std::string_view origin);

// The engine's allow-list pattern for the documents of an origin: scheme,
// host and any path. Such patterns cannot hold a port, so one matches every
// port of the host; the scripts it admits check the port themselves.
std::string user_script_pattern(std::string_view origin);

} // namespace orvane::web
