// The engine's memory bounds by the machine's memory.

#include "base/memory_policy.h"

#include <gtest/gtest.h>

using orvane::memory_policy::bounds;
using orvane::memory_policy::kMiB;

TEST(MemoryPolicy, BoundsByTheMachinesMemory) {
    constexpr std::uint64_t GiB = 1024 * kMiB;
    struct Case {
        std::uint64_t physical;
        unsigned limit_mib;
        std::uint64_t conservative_mib, strict_mib;
    };
    const Case cases[] = {
        // Unknown or small machines get the smallest strict point.
        {0, 768, 128, 384},
        {2 * GiB, 768, 128, 384},
        {8 * GiB, 768, 128, 384},
        {12 * GiB, 768, 128, 384},
        // A thirty-second of the memory in between.
        {16 * GiB, 1024, 128, 512},
        {20 * GiB, 1280, 128, 640},
        // Large machines stop at the largest: a page's working set does not
        // grow with the machine.
        {24 * GiB, 1536, 128, 768},
        {64 * GiB, 1536, 128, 768},
        {std::uint64_t{1} << 50, 1536, 128, 768},
    };
    for (const auto& c : cases) {
        auto b = bounds(c.physical);
        SCOPED_TRACE(c.physical / kMiB);
        EXPECT_EQ(b.limit_mib, c.limit_mib);
        EXPECT_EQ(b.conservative_mib(), c.conservative_mib);
        EXPECT_EQ(b.strict_mib(), c.strict_mib);
        // What the engine accepts: both shares within (0, 1), the
        // conservative one below the strict one; and its own 30 s check.
        EXPECT_GT(b.conservative, 0.0);
        EXPECT_LT(b.conservative, b.strict);
        EXPECT_LT(b.strict, 1.0);
        EXPECT_DOUBLE_EQ(b.poll_seconds, 30.0);
    }
}
