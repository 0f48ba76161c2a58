#pragma once

// URLs as the update service reads them (endpoints, the proxy, download
// addresses), parsed by libcurl's URL parser and kept in its normal form.

#include "base/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace orvane::updater {

struct Url {
    std::string text;   // normalised
    std::string scheme; // lower case
};

// Fails with the parser's message.
Result<Url> parse_url(std::string_view text);

// The URL when it is plainly valid and already in the parser's normal form
// (http or https, a lower-case host name or dotted IPv4 address, a port that
// is not the scheme's default, a path and query of unreserved characters),
// so that the parser would accept it unchanged; otherwise nothing. It lets
// the configured endpoints be checked at start without loading libcurl.
std::optional<Url> plain_url(std::string_view text);

// Always through libcurl's parser.
Result<Url> parse_url_with_curl(std::string_view text);

} // namespace orvane::updater
