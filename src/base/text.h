#pragma once

// ASCII text helpers: protocol names, header fields and file formats are
// ASCII, whatever the locale says.

#include <string>
#include <string_view>

namespace orvane::text {

// `text` with A-Z turned into a-z; other bytes unchanged.
std::string lower(std::string_view text);

// `text` without the leading and trailing bytes that are in `chars`.
std::string_view trim(std::string_view text, std::string_view chars = " \t");

// Every byte C's isspace() takes, in the "C" locale.
inline constexpr std::string_view kWhitespace = " \t\n\v\f\r";

// `bytes` as UTF-8 text: each invalid sequence becomes U+FFFD.
std::string make_valid(std::string_view bytes);

// The value of one hexadecimal digit, either case; -1 for any other byte.
int hex_value(char c);

// `text` with every occurrence of `from` (not empty) replaced by `to`.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

} // namespace orvane::text
