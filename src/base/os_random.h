#pragma once

// The operating system's random source.

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace orvane {

Status os_random_fill(std::span<std::uint8_t> out);

// 8 random bytes read as a native-order unsigned number; a failing random
// source ends the process, since no nonce or key can be made without it.
std::uint64_t os_random_u64_or_abort();

} // namespace orvane
