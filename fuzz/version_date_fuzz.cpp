// Versions and dates as the manifest carries them. The input is up to three
// NUL-separated texts, each read as a semantic version and as an RFC 3339
// date-time. A version that parses prints back to exactly its text; two
// versions compare equal only when their texts are equal, and the order is
// antisymmetric and transitive. A date that parses formats to a text that
// parses to the same value and formats to itself.

#include "fuzz_support.h"

#include "base/semver.h"
#include "services/updater/rfc3339.h"

#include <optional>

using namespace orvane;
using namespace orvane::updater;

namespace {

void check_date(std::string_view text) {
    auto date = parse_rfc3339(text);
    if (!date.ok()) {
        FUZZ_CHECK(!date.error().message.empty());
        return;
    }
    const DateTime& v = date.value();
    FUZZ_CHECK(v.month >= 1 && v.month <= 12 && v.day >= 1 && v.day <= 31 && v.hour <= 23 && v.minute <= 59 &&
               v.second <= 60 && v.nanosecond <= 999999999 && v.offset_minutes > -24 * 60 &&
               v.offset_minutes < 24 * 60);
    auto formatted = format_rfc3339(v);
    FUZZ_CHECK(formatted.ok());
    auto again = parse_rfc3339(formatted.value());
    FUZZ_CHECK(again.ok() && again.value() == v);
    auto formatted_again = format_rfc3339(again.value());
    FUZZ_CHECK(formatted_again.ok() && formatted_again.value() == formatted.value());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parts = fuzz::split_nul(fuzz::as_text(data, size), 3);
    std::vector<std::pair<std::string_view, SemVer>> versions;
    for (auto text : parts) {
        check_date(text);
        auto version = SemVer::parse(text);
        if (!version.ok()) {
            FUZZ_CHECK(!version.error().message.empty());
            continue;
        }
        FUZZ_CHECK(version->to_string() == text);
        FUZZ_CHECK((version.value() <=> version.value()) == 0);
        versions.emplace_back(text, std::move(version).value());
    }
    for (const auto& [ta, a] : versions) {
        for (const auto& [tb, b] : versions) {
            auto ab = a <=> b;
            auto ba = b <=> a;
            FUZZ_CHECK((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0));
            FUZZ_CHECK((ab == 0) == (ta == tb));
            for (const auto& [tc, c] : versions)
                if (ab < 0 && (b <=> c) < 0)
                    FUZZ_CHECK((a <=> c) < 0);
        }
    }
    return 0;
}
