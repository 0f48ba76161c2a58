/*
 * Turns a JSON update manifest into a Release and later picks the download that fits the running
 * system. parse_manifest fills either the platforms map or the single top-level url and signature,
 * so find_platform and describe branch on whether that map is set. ORVANE_TRY leaves the enclosing
 * function at the first error. Signatures are only checked for presence here, not decoded.
 */
#include "services/updater/manifest.h"

#include "base/logger.h"
#include "core/args.h"
#include "services/updater/url.h"

namespace orvane::updater {

namespace {

constexpr std::string_view kLogTarget = "orvane_updater";

Error missing(std::string_view field) {
    return make_error("missing field `" + std::string(field) + "`");
}

// A member that must be a string when present; null counts as absent.
Result<std::optional<std::string>> optional_string(const Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::optional<std::string>{};
    if (!it->is_string())
        return make_error(args::invalid_type(*it, "a string"));
    return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> url_value(const std::string& text) {
    auto url = ORVANE_TRY(parse_url(text));
    return url.text;
}

Result<PlatformEntry> parse_platform(const Json& value) {
    if (!value.is_object())
        return make_error(args::invalid_type(value, "struct PlatformEntry"));
    // Both fields are read before the URL is parsed, so a missing signature is reported ahead of a
    // malformed url.
    auto url = ORVANE_TRY(optional_string(value, "url"));
    if (!url)
        return missing("url");
    auto signature = ORVANE_TRY(optional_string(value, "signature"));
    if (!signature)
        return missing("signature");
    return PlatformEntry{ORVANE_TRY(url_value(*url)), *signature};
}

} // namespace

Result<Release> parse_manifest(const Json& manifest) {
    if (!manifest.is_object())
        return make_error(args::invalid_type(manifest, "struct RemoteRelease"));
    Release release;

    // Either key may carry the version, but not both. contains tests presence alone, so a null
    // `name` beside a real `version` is still a duplicate.
    if (manifest.contains("version") && manifest.contains("name"))
        return make_error("duplicate field `version`");
    auto version = ORVANE_TRY(optional_string(manifest, manifest.contains("name") ? "name" : "version"));
    if (!version)
        return missing("version");
    // Drops every leading lowercase v, so "v1.4.0" and "vv1.4.0" both parse as 1.4.0. The view
    // points into version, which must stay alive until SemVer::parse is done.
    std::string_view text = *version;
    while (!text.empty() && text.front() == 'v')
        text.remove_prefix(1);
    release.version = ORVANE_TRY(SemVer::parse(text));

    release.notes = ORVANE_TRY(optional_string(manifest, "notes"));

    if (auto date = ORVANE_TRY(optional_string(manifest, "pub_date"))) {
        auto parsed = parse_rfc3339(*date);
        if (!parsed)
            return make_error("invalid value for `pub_date`: " + parsed.error().message);
        release.pub_date = parsed.value();
    }

    auto platforms = manifest.find("platforms");
    // A null `platforms` falls through to the dynamic form, while an empty object counts as the
    // static form and yields a release in which no key can be found.
    if (platforms != manifest.end() && !platforms->is_null()) {
        if (!platforms->is_object())
            return make_error(args::invalid_type(*platforms, "a map"));
        std::map<std::string, PlatformEntry> entries;
        // One bad entry rejects the whole manifest, even when it belongs to a platform other than
        // the running one.
        for (auto it = platforms->begin(); it != platforms->end(); ++it)
            entries.emplace(it.key(), ORVANE_TRY(parse_platform(it.value())));
        release.platforms = std::move(entries);
        return release;
    }

    auto url = ORVANE_TRY(optional_string(manifest, "url"));
    if (!url)
        return make_error("the `url` field was not set on the updater response");
    release.url = ORVANE_TRY(url_value(*url));
    auto signature = ORVANE_TRY(optional_string(manifest, "signature"));
    if (!signature)
        return make_error("the `signature` field was not set on the updater response");
    release.signature = *signature;
    return release;
}

std::string describe(const Release& release) {
    std::string out = "version " + release.version.to_string();
    if (release.pub_date) {
        if (auto date = format_rfc3339(*release.pub_date))
            out += ", published " + date.value();
    }
    if (release.platforms) {
        out += ", platforms [";
        bool first = true;
        for (const auto& [key, entry] : *release.platforms) {
            out += (first ? "" : ", ") + key + " -> " + entry.url;
            first = false;
        }
        out += "]";
    } else {
        out += ", url " + release.url;
    }
    return out;
}

// Goes from the specific key to the general one, and find_platform relies on that order. Unknown
// has no name and so no suffixed key: linux and aarch64 give just "linux-aarch64".
std::vector<std::string> platform_candidates(std::string_view os, std::string_view arch, PackageKind kind) {
    std::string base = std::string(os) + "-" + std::string(arch);
    std::vector<std::string> keys;
    if (auto name = package_kind_name(kind))
        keys.push_back(base + "-" + std::string(*name));
    keys.push_back(base);
    return keys;
}

Result<PlatformMatch> find_platform(const Release& release, const std::optional<std::string>& target,
                                    std::string_view os, std::string_view arch, PackageKind kind) {
    if (target) {
        // The dynamic form names no platform, so its single download is returned under whatever
        // target was asked for.
        if (!release.platforms)
            return PlatformMatch{*target, {release.url, release.signature}};
        auto it = release.platforms->find(*target);
        if (it == release.platforms->end())
            return make_error("the platform `" + *target + "` was not found in the response `platforms` object");
        return PlatformMatch{*target, it->second};
    }
    auto candidates = platform_candidates(os, arch, kind);
    for (const auto& key : candidates) {
        ORVANE_DEBUG(kLogTarget, "Searching for updater target '", key, "' in release data");
        // Taken on the first pass if at all, so the key reported is the most specific candidate,
        // such as "linux-x86_64-deb", though no lookup took place.
        if (!release.platforms)
            return PlatformMatch{key, {release.url, release.signature}};
        if (auto it = release.platforms->find(key); it != release.platforms->end())
            return PlatformMatch{key, it->second};
    }
    std::string list = "[";
    for (size_t i = 0; i < candidates.size(); ++i)
        list += (i ? ", \"" : "\"") + candidates[i] + "\"";
    list += "]";
    return make_error("None of the fallback platforms `" + list + "` were found in the response `platforms` object");
}

} // namespace orvane::updater
