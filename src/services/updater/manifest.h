#pragma once

// The update manifest an endpoint returns, in its static form (a
// `platforms` object) or its dynamic form (top-level url and signature).

#include "base/semver.h"
#include "core/invocation.h"
#include "services/updater/package_kind.h"
#include "services/updater/rfc3339.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane::updater {

struct PlatformEntry {
    std::string url;
    std::string signature;
};

struct Release {
    SemVer version;
    std::optional<std::string> notes;
    std::optional<DateTime> pub_date;
    // Present: the static form, and the top-level url and signature are ignored.
    std::optional<std::map<std::string, PlatformEntry>> platforms;
    std::string url;       // dynamic form
    std::string signature; // dynamic form
};

Result<Release> parse_manifest(const Json& manifest);

// A one-line description of a parsed release for the debug log.
std::string describe(const Release& release);

struct PlatformMatch {
    std::string key;
    PlatformEntry entry;
};

// The platform keys tried without an explicit target, in order:
// "linux-x86_64-deb", "linux-x86_64" for a Debian package.
std::vector<std::string> platform_candidates(std::string_view os, std::string_view arch, PackageKind kind);

// With a target only that key is looked up; otherwise the candidates.
Result<PlatformMatch> find_platform(const Release& release, const std::optional<std::string>& target,
                                    std::string_view os, std::string_view arch, PackageKind kind);

} // namespace orvane::updater
