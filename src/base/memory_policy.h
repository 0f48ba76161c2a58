#pragma once

// How hard the web engine holds its web processes' memory down, by the
// machine's memory. Pure logic; web/web_memory.h hands it to the engine.

#include <cstdint>

namespace orvane::memory_policy {

inline constexpr std::uint64_t kMiB = 1024 * 1024;

// The engine's memory-pressure settings of a web process. The engine checks
// the process's own footprint every poll interval; past the conservative
// share of the limit each check drops dead caches and hands free memory back
// to the system; past the strict share it also drops decoded images, the
// back/forward cache and compiled code and collects all garbage. There is no
// kill threshold: a page that needs its memory keeps it, and its process is
// never ended for it.
struct Bounds {
    unsigned limit_mib = 0;
    double conservative = 0;
    double strict = 0;
    double poll_seconds = 0;

    std::uint64_t conservative_mib() const { return static_cast<std::uint64_t>(limit_mib * conservative + 0.5); }
    std::uint64_t strict_mib() const { return static_cast<std::uint64_t>(limit_mib * strict + 0.5); }
};

// The bounds for a machine with this much physical memory (0 when unknown:
// the smallest bounds).
Bounds bounds(std::uint64_t physical_bytes);

} // namespace orvane::memory_policy
