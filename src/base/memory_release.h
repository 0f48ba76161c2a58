#pragma once

// The heap keeps the memory it freed for reuse, so a process that once
// held a burst of work (60,000 page calls) would keep its peak for good.
// Once a burst has drained, the free memory goes back to the system.

namespace orvane {

// A moment from now, on the main loop, the heap's free memory goes back to
// the system; calls meanwhile move that moment on. Any thread.
void release_memory_soon();

} // namespace orvane
