#pragma once

#include "base/result.h"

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

// An OS failure as an error value: its text and its errno.
inline Error os_error(int errnum) {
    return Error{os_error_text(errnum), errnum, 0};
}

inline Error os_error(const std::error_code& code) {
    bool os = code.category() == std::system_category() || code.category() == std::generic_category();
    return Error{os_error_text(code), os ? code.value() : 0, 0};
}

} // namespace orvane
