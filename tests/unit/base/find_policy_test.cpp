// The find bar's "N of M" as the user searches and steps through matches.

#include "base/find_policy.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using orvane::find::Count;
using orvane::find::kMaxMatches;

// Drives Count, the text behind the find bar's "N of M", through short histories of searches and
// steps. Each row lists calls to make in order on a new Count and the label expected after the
// last one, so rows share no state. The calls are wrapped as Step values, which lets one loop
// replay every row.
TEST(FindPolicy, CountTable) {
    using Step = std::function<void(Count&)>;
    // Takes n by copy, so the returned step still holds its number when the loop runs it later.
    auto found = [](unsigned n) { return Step([n](Count& c) { c.found(n); }); };
    Step next = [](Count& c) { c.next(); };
    Step previous = [](Count& c) { c.previous(); };
    Step none = [](Count& c) { c.none(); };
    Step clear = [](Count& c) { c.clear(); };
    struct Case {
        const char* label;
        std::vector<Step> steps;
        std::string shown;
    };
    // Up to the limit, stepping wraps: with 3 matches, previous from 1 gives 3. Above it the last
    // position is unknown, so previous stays at 1 and a following next gives 2.
    const Case cases[] = {
        {"nothing searched", {}, ""},
        {"a new text goes to its first match", {found(3)}, "1 of 3"},
        {"next", {found(3), next}, "2 of 3"},
        {"next wraps around", {found(3), next, next, next}, "1 of 3"},
        {"previous wraps around", {found(3), previous}, "3 of 3"},
        {"previous after next", {found(3), next, next, previous}, "2 of 3"},
        {"one match stays one", {found(1), next, previous}, "1 of 1"},
        {"a new text starts again at its first", {found(3), next, found(2)}, "1 of 2"},
        {"nothing found", {found(3), none}, "No matches"},
        {"found with a count of none", {found(0)}, "No matches"},
        {"stepping finds nothing more", {none, next, previous}, "No matches"},
        {"an emptied text shows nothing", {found(3), clear}, ""},
        {"stepping with nothing searched", {next}, ""},
        {"more than the limit", {found(kMaxMatches + 7)}, "1 of more than 1000"},
        {"the engine's largest count", {found(0xffffffffu), previous}, "1 of more than 1000"},
        {"past the limit stays at it", {found(kMaxMatches + 1), previous, next}, "2 of more than 1000"},
    };
    for (const auto& c : cases) {
        Count count;
        for (const auto& step : c.steps)
            step(count);
        EXPECT_EQ(count.label(), c.shown) << c.label;
    }
}
