/*
 * Reads this process's arguments from procfs and writes whole buffers to a descriptor, looping
 * until the data is used up or an error stops it.
 */
#include "shell/process_io.h"

#include "shell/os_error.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace orvane {

std::vector<std::string> own_command_line() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t start = 0;
    while (start < all.size()) {
        // A NUL ends each argument, so "a\0\0b\0" gives "a", "" and "b"; a last argument without
        // its NUL is still kept.
        size_t end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

Status write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return make_error(os_error_text(errno));
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

} // namespace orvane
