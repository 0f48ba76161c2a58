// Update manifests: the input is the endpoint's JSON answer. A manifest that
// parses has a version that prints back and re-parses equal, a publication
// date that formats and re-parses equal, URLs in normal form, and platform
// entries that the lookup finds by their own keys.

#include "fuzz_support.h"

#include "services/updater/manifest.h"
#include "services/updater/url.h"

using namespace orvane;
using namespace orvane::updater;

namespace {

// Holds a parsed release against the JSON it came from. Version and date go out to text and back.
// The rest depends on whether the release has a platform map: with one, each entry is looked up by
// its key and then by the candidates for each package kind; without one, a single URL and
// signature must answer for every kind. The manifest must be the one the release was parsed from,
// since its fields are read again with at(), which throws on a missing key.
void check_release(const Json& manifest, const Release& release) {
    auto version = SemVer::parse(release.version.to_string());
    FUZZ_CHECK(version.ok() && version.value() == release.version);

    if (release.pub_date) {
        auto text = format_rfc3339(*release.pub_date);
        FUZZ_CHECK(text.ok());
        auto again = parse_rfc3339(text.value());
        FUZZ_CHECK(again.ok() && again.value() == *release.pub_date);
    }
    if (release.notes)
        FUZZ_CHECK(manifest.at("notes").get<std::string>() == *release.notes);
    FUZZ_CHECK(!describe(release).empty());

    constexpr PackageKind kinds[] = {PackageKind::Deb, PackageKind::Rpm, PackageKind::AppImage, PackageKind::Unknown};
    if (release.platforms) {
        // Equal sizes show that no entry was dropped on the way. Keys repeated in the input text
        // have already collapsed into one in the Json object, so they don't upset the count.
        FUZZ_CHECK(release.platforms->size() == manifest.at("platforms").size());
        for (const auto& [key, entry] : *release.platforms) {
            // An explicit key must win over the system, architecture and kind passed beside it,
            // even when it names another platform.
            auto found = find_platform(release, key, "linux", "x86_64", PackageKind::Deb);
            FUZZ_CHECK(found.ok() && found->key == key && found->entry.url == entry.url &&
                       found->entry.signature == entry.signature);
            auto url = parse_url(entry.url);
            FUZZ_CHECK(url.ok());
        }
        for (auto kind : kinds) {
            auto found = find_platform(release, std::nullopt, "linux", "x86_64", kind);
            auto candidates = platform_candidates("linux", "x86_64", kind);
            bool any = false;
            for (const auto& c : candidates)
                any = any || release.platforms->count(c);
            // Checked both ways: the lookup fails when no candidate is in the map, and may not
            // fail when one is.
            FUZZ_CHECK(found.ok() == any);
            if (found.ok()) {
                FUZZ_CHECK(release.platforms->count(found->key));
                // The most specific candidate present wins.
                for (const auto& c : candidates) {
                    // If the first candidate is absent and the second and third are present, the
                    // second must be the answer; the break keeps the third from being compared.
                    if (release.platforms->count(c)) {
                        FUZZ_CHECK(found->key == c);
                        break;
                    }
                }
            }
        }
    } else {
        FUZZ_CHECK(!release.url.empty());
        FUZZ_CHECK(parse_url(release.url).ok());
        FUZZ_CHECK(manifest.at("signature").get<std::string>() == release.signature);
        for (auto kind : kinds) {
            auto found = find_platform(release, std::nullopt, "linux", "x86_64", kind);
            FUZZ_CHECK(found.ok() && found->entry.url == release.url && found->entry.signature == release.signature);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The false turns exceptions off, so malformed text gives a discarded value.
    Json manifest = Json::parse(data, data + size, nullptr, false);
    if (manifest.is_discarded())
        return 0;
    auto release = parse_manifest(manifest);
    if (!release.ok()) {
        FUZZ_CHECK(!release.error().message.empty());
        return 0;
    }
    check_release(manifest, release.value());
    return 0;
}
