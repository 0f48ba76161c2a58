// Version order as the update check uses it: Semantic Versioning precedence,
// then build metadata as the final tie-break.

#include "base/semver.h"
#include "services/updater/updater.h"

#include <gtest/gtest.h>

using orvane::SemVer;
using orvane::updater::should_update;

namespace {

SemVer v(const char* text) {
    auto parsed = SemVer::parse(text);
    EXPECT_TRUE(parsed.ok()) << text << ": " << (parsed.ok() ? "" : parsed.error().message);
    return parsed.ok() ? parsed.value() : SemVer{};
}

} // namespace

// Each version ranks strictly above every one before it.
TEST(UpdaterSemver, AscendingChainIsStrictlyOrdered) {
    const char* chain[] = {
        "0.9.9",
        "1.0.0-alpha",
        "1.0.0-alpha.1",
        "1.0.0-alpha.beta",
        "1.0.0-beta",
        "1.0.0-beta.2",
        "1.0.0-beta.11",
        "1.0.0-rc.1",
        "1.0.0-rc.1+build.1",
        "1.0.0",    // no build metadata: lowest of the 1.0.0 group
        "1.0.0+1",  // numeric identifiers rank below alphanumeric ones
        "1.0.0+01", // equal value: the shorter text first
        "1.0.0+2",
        "1.0.0+10",    // numeric by value, not by text
        "1.0.0+10.1",  // a list that runs out first ranks lower
        "1.0.0+Build", // alphanumeric in ASCII order: upper case first
        "1.0.0+build",
        "1.0.0+build.1",
        "1.0.1",
        "1.1.0",
        "1.10.0",
        "2.0.0",
    };
    const size_t n = std::size(chain);
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            auto a = v(chain[i]), b = v(chain[j]);
            EXPECT_EQ(a <=> b, i <=> j) << chain[i] << " vs " << chain[j];
        }
    }
}

TEST(UpdaterSemver, OfferDecisions) {
    struct Case {
        const char* current;
        const char* candidate;
        bool allow_downgrades;
        bool offered;
    } cases[] = {
        {"1.2.0", "1.2.0", false, false},       {"1.2.0", "1.2.0", true, false},
        {"1.2.0", "1.1.0", false, false},       {"1.2.0", "1.1.0", true, true},
        {"1.2.0", "1.3.0", false, true},        {"1.0.0", "1.0.0-beta.1", false, false},
        {"1.0.0-beta.1", "1.0.0", false, true}, {"1.0.0+1", "1.0.0+2", false, true},
        {"1.0.0+2", "1.0.0+1", false, false},   {"1.0.0+2", "1.0.0+1", true, true}, // build metadata differs
        {"1.0.0", "1.0.0+1", false, true},      {"0.1.0", "0.1.1", false, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(should_update(v(c.current), v(c.candidate), c.allow_downgrades), c.offered)
            << c.current << " -> " << c.candidate << " downgrades=" << c.allow_downgrades;
}

TEST(UpdaterSemver, TextRoundTripsAndBadTextIsRejected) {
    for (const char* text : {"0.1.0", "1.2.3-beta.1+build.007", "10.20.30-rc.1", "1.0.0+sha.5114f85"})
        EXPECT_EQ(v(text).to_string(), text);
    for (const char* bad :
         {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b", "v1.2.3", "1.2.3-a_b"})
        EXPECT_FALSE(SemVer::parse(bad).ok()) << bad;
}
