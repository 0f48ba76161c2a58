#pragma once

namespace orvane {

// The shell's only entry: builds the application and runs its event loop.
// Never returns; the process ends from the event loop or by aborting.
[[noreturn]] void run();

} // namespace orvane
