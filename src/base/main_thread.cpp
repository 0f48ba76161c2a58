#include "base/main_thread.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace orvane {

bool on_main_thread() {
    return ::gettid() == ::getpid();
}

void require_main_thread(const char* what) {
    if (on_main_thread())
        return;
    std::fprintf(stderr, "%s called off the main thread\n", what);
    std::fflush(stderr);
    std::abort();
}

} // namespace orvane
