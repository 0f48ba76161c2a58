/*
 * Finds the running program by reading the /proc/self/exe link, strips the kernel's mark from its
 * end, and for the name keeps what follows the last slash.
 */
#include "base/own_executable.h"

#include "base/os_error.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

namespace orvane {

namespace {
constexpr std::string_view kDeletedMark = " (deleted)";
} // namespace

std::string without_deleted_mark(std::string_view exe_link) {
    if (exe_link.ends_with(kDeletedMark))
        exe_link.remove_suffix(kDeletedMark.size());
    return std::string(exe_link);
}

Result<std::string> own_executable_path() {
    std::string link(PATH_MAX, '\0');
    // readlink writes no terminating null and returns the length, so the buffer is cut to n bytes
    // before use.
    ssize_t n = ::readlink("/proc/self/exe", link.data(), link.size());
    if (n < 0)
        return make_error("cannot read /proc/self/exe: " + os_error_text(errno));
    link.resize(static_cast<size_t>(n));
    return without_deleted_mark(link);
}

std::string own_executable_name() {
    auto path = own_executable_path();
    if (!path)
        return {};
    auto slash = path->rfind('/');
    return slash == std::string::npos ? *path : path->substr(slash + 1);
}

} // namespace orvane
