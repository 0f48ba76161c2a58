#pragma once

// The end of a process that cannot go on: the message on standard error,
// then abort, so a core dump and the message tell the same story.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace orvane {

[[noreturn]] inline void fatal(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

} // namespace orvane
