#include "base/memory_policy.h"

#include <algorithm>

namespace orvane::memory_policy {

namespace {

// A sixteenth of the machine's memory, within these: a chat page's working
// set with its live images is some 150 to 250 MiB whatever the machine, so
// the conservative point sits above it, and the strict point far enough above
// that a normal day never reaches it.
constexpr std::uint64_t kSmallestLimitMiB = 768;
constexpr std::uint64_t kLargestLimitMiB = 1536;
constexpr double kConservative = 1.0 / 6.0;
constexpr double kStrict = 0.5;
// The engine's own interval: the check reads the process's whole memory map,
// so a shorter one costs CPU at rest.
constexpr double kPollSeconds = 30.0;

} // namespace

Bounds bounds(std::uint64_t physical_bytes) {
    std::uint64_t limit = std::clamp(physical_bytes / kMiB / 16, kSmallestLimitMiB, kLargestLimitMiB);
    return {static_cast<unsigned>(limit), kConservative, kStrict, kPollSeconds};
}

} // namespace orvane::memory_policy
