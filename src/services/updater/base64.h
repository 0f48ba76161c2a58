#pragma once

// Standard-alphabet Base64 with required padding, as the update key and the
// manifest's signatures are written. Failures carry the texts the page sees:
// "Invalid symbol {byte}, offset {n}.", "Invalid last symbol {byte}, offset
// {n}.", "Invalid padding", "Invalid input length: {n}".

#include "base/result.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace orvane::updater {

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

} // namespace orvane::updater
