#pragma once

// Z85 text encoding of binary data (four bytes become five characters).

#include "base/result.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvane::z85 {

// The input length must be a multiple of four.
Result<std::string> encode(std::span<const std::uint8_t> data);
Result<std::vector<std::uint8_t>> decode(std::string_view text);

} // namespace orvane::z85
