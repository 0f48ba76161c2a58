// Semantic versions as the shell and its updates are numbered.

#include "base/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvane;

TEST(SemVerParse, ReadsVersionsAndRejectsOthers) {
    auto v = SemVer::parse("0.1.0").value();
    EXPECT_EQ(v.major, 0u);
    EXPECT_EQ(v.minor, 1u);
    EXPECT_EQ(v.patch, 0u);
    EXPECT_TRUE(v.pre.empty());
    EXPECT_TRUE(v.build.empty());
    // Leading zeros are kept in build identifiers, which is why these stay strings: "007" must
    // come back as written by to_string.
    auto full = SemVer::parse("1.2.3-beta.1+build.007").value();
    EXPECT_EQ(full.pre, (std::vector<std::string>{"beta", "1"}));
    EXPECT_EQ(full.build, (std::vector<std::string>{"build", "007"}));
    EXPECT_EQ(full.to_string(), "1.2.3-beta.1+build.007");
    // Among these, "01.2.3" and "1.2.3-01" fail for a leading zero in a numeric part, and "1.2.3 "
    // because trailing text is not trimmed.
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b",
                            "v1.2.3", "1.2.3 "})
        EXPECT_FALSE(SemVer::parse(bad).ok()) << bad;
}
