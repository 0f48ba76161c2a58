#include "core/build_version.h"

#include <algorithm>

namespace orvane::config {

namespace {

// Longer than any version we would ship; a marker that runs on is no marker.
constexpr size_t kMaxVersionLength = 64;

bool is_version_char(std::uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
           c == '+';
}

} // namespace

std::optional<std::string> version_in_program(std::span<const std::uint8_t> bytes) {
    std::optional<std::string> found;
    auto at = bytes.begin();
    while (true) {
        at = std::search(at, bytes.end(), kVersionMarkerPrefix.begin(), kVersionMarkerPrefix.end());
        if (at == bytes.end())
            return found;
        auto begin = at + static_cast<std::ptrdiff_t>(kVersionMarkerPrefix.size());
        auto end = std::find_if_not(begin, bytes.end(), is_version_char);
        at = end;
        // The prefix alone (the text this reader searches for) is followed by
        // its NUL, a marker by a version and then its NUL.
        if (begin == end || end == bytes.end() || *end != 0)
            continue;
        if (static_cast<size_t>(end - begin) > kMaxVersionLength)
            return std::nullopt;
        std::string version(begin, end);
        if (found && *found != version)
            return std::nullopt;
        found = std::move(version);
    }
}

} // namespace orvane::config
