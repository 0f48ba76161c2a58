#include "base/memory_release.h"

#include "base/glib_callbacks.h"
#include "base/main_thread.h"

#include <malloc.h>

#include <chrono>

namespace orvane {

namespace {

// Long enough for the answers of a drained burst, which follow its last
// call through the main loop, to have been freed too.
constexpr std::chrono::milliseconds kSettle{1000};

} // namespace

void release_memory_soon() {
    queue_on_context(nullptr, [] {
        static PendingCall trim; // main thread only; lives with the process
        trim.after(kSettle, [] { malloc_trim(0); });
    });
}

} // namespace orvane
