#pragma once

#include <cstring>
#include <string>
#include <system_error>

namespace orvane {

// The operating system's description of an error followed by its number,
// the form in which OS failures reach pages and logs.
inline std::string os_error_text(int errnum) {
    return std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")";
}

inline std::string os_error_text(const std::error_code& code) {
    if (code.category() == std::system_category() || code.category() == std::generic_category())
        return os_error_text(code.value());
    return code.message();
}

} // namespace orvane
