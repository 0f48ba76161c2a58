#include "base/memory_policy.h"

#include <algorithm>

namespace orvane::memory_policy {

namespace {

// Measured over a compressed working day of a chat page (bench/run.sh day):
// its live set with its images is some 100 to 150 MiB whatever the machine.
// Past 128 MiB each check hands back what the page let go, which holds the day
// flat; the strict point, a thirty-second of the machine's memory within
// these, is one a normal page never reaches.
constexpr std::uint64_t kConservativeMiB = 128;
constexpr std::uint64_t kSmallestStrictMiB = 384;
constexpr std::uint64_t kLargestStrictMiB = 768;
constexpr double kStrict = 0.5;
// The engine's own interval: the check reads the process's whole memory map,
// so a shorter one costs CPU at rest.
constexpr double kPollSeconds = 30.0;

} // namespace

Bounds bounds(std::uint64_t physical_bytes) {
    std::uint64_t strict = std::clamp(physical_bytes / kMiB / 32, kSmallestStrictMiB, kLargestStrictMiB);
    auto limit = static_cast<unsigned>(strict / kStrict);
    return {limit, static_cast<double>(kConservativeMiB) / limit, kStrict, kPollSeconds};
}

} // namespace orvane::memory_policy
