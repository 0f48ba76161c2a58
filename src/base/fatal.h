#pragma once

// The end of a process that cannot go on: the message on standard error,
// then abort, so a core dump and the message tell the same story. Once the
// toolkit runs, the message is also shown on the desktop before the end, so
// that a user who started the program from a menu sees why it ended.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace orvane {

// Shows a fatal message to the user; returns once the user has seen it (or
// at once where it cannot show anything, e.g. off the main thread).
using FatalPresenter = void (*)(std::string_view message);

inline std::atomic<FatalPresenter>& fatal_presenter() {
    static std::atomic<FatalPresenter> presenter{nullptr};
    return presenter;
}

inline void set_fatal_presenter(FatalPresenter presenter) {
    fatal_presenter().store(presenter);
}

// Shows the message as a fatal end does, for an end that still runs the
// exit clean-up.
inline void present_fatal(std::string_view message) {
    if (FatalPresenter show = fatal_presenter().load())
        show(message);
}

[[noreturn]] inline void fatal(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    // Taken once: a fatal end inside the presenter does not show it again.
    if (FatalPresenter show = fatal_presenter().exchange(nullptr))
        show(message);
    std::abort();
}

} // namespace orvane
