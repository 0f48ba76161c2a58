#pragma once

// RFC 3339 date-times, as the manifest's pub_date carries them.

#include "base/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::updater {

struct DateTime {
    int year = 1970, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
    std::uint32_t nanosecond = 0;
    int offset_minutes = 0; // east of UTC

    // Field by field: the same instant written with another offset differs.
    bool operator==(const DateTime&) const = default;
};

// Fails with a short description of what is wrong.
Result<DateTime> parse_rfc3339(std::string_view text);
// "Failed to format date" when the value is outside what RFC 3339 can write.
Result<std::string> format_rfc3339(const DateTime& value);

} // namespace orvane::updater
