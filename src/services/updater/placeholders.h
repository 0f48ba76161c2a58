#pragma once

// Endpoint placeholders: {{current_version}}, {{target}}, {{arch}} and
// {{bundle_type}}, in the URL's percent-encoded path form and in plain form.

#include <string>
#include <string_view>

namespace orvane::updater {

struct PlaceholderValues {
    std::string current_version; // usual text form, not yet encoded
    std::string target;
    std::string arch;
    std::string bundle_type;
};

// Control characters, '+' and every byte above 0x7F become %XX.
std::string encode_version(std::string_view version);

std::string substitute_placeholders(std::string url, const PlaceholderValues& values);

} // namespace orvane::updater
