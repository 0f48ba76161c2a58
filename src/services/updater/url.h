#pragma once

// URLs as the update service reads them (endpoints, the proxy, download
// addresses), parsed by libcurl's URL parser and kept in its normal form.

#include "shell/result.h"

#include <string>
#include <string_view>

namespace orvane::updater {

struct Url {
    std::string text;   // normalised
    std::string scheme; // lower case
};

// Fails with the parser's message.
Result<Url> parse_url(std::string_view text);

} // namespace orvane::updater
