#pragma once

// Semantic Versioning 2.0.0 versions, ordered by precedence and then, as a
// final tie-break, by build metadata, so that two distinct versions never
// compare equal.

#include "base/result.h"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;   // dot-separated pre-release identifiers
    std::vector<std::string> build; // dot-separated build metadata identifiers

    static Result<SemVer> parse(std::string_view text);
    std::string to_string() const;

    // Precedence, then the build-metadata tie-break.
    std::strong_ordering operator<=>(const SemVer& other) const;
    bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

} // namespace orvane
