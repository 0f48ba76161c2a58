/*
 * Both functions draw on the kernel's getrandom: one loops until a whole span is filled, the other
 * turns eight such bytes into an integer.
 */
#include "base/os_random.h"

#include "base/fatal.h"
#include "base/os_error.h"

#include <cerrno>
#include <cstring>
#include <sys/random.h>

namespace orvane {

Status os_random_fill(std::span<std::uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        // May return fewer bytes than asked, so each pass continues at offset done.
        ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return os_error(errno);
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

std::uint64_t os_random_u64_or_abort() {
    std::uint8_t bytes[8];
    if (!os_random_fill(bytes))
        fatal("failed to get random bytes");
    std::uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

} // namespace orvane
