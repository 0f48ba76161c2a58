#pragma once

// The operating system's version as the distribution describes it, read from
// lsb_release, os-release and the distributions' own release files.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::os {

struct OsVersion {
    enum class Kind { Semantic, Rolling, Custom, Unknown };
    Kind kind = Kind::Unknown;
    std::uint64_t major = 0, minor = 0, patch = 0;
    // The release date of a rolling distribution when known, or the
    // distribution's own text for a custom version.
    std::string text;

    bool operator==(const OsVersion&) const = default;
};

// "12" and "22.04" are semantic (12.0.0, 22.4.0); "rolling" is a rolling
// release; any other non-empty text is custom; empty is unknown.
OsVersion parse_version(std::string_view text);

// major.minor.patch, "Rolling Release" (with the date after a blank when
// known), the custom text, or "Unknown".
std::string version_text(const OsVersion& version);

// Where detection looks: the output of `lsb_release -a` (none when it could
// not be run) and the root under which /etc is read.
struct VersionSources {
    std::optional<std::string> lsb_release_output;
    std::filesystem::path root = "/";
};

OsVersion detect_version(const VersionSources& sources);

// Runs `lsb_release -a`; none when it is missing, fails or does not finish
// within `limit` (it is killed then), so start-up never hangs on it.
std::optional<std::string> run_lsb_release(std::chrono::milliseconds limit = std::chrono::seconds(2));

} // namespace orvane::os
