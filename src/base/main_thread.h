#pragma once

// The main thread is the process's first thread: the toolkit and the web
// engine run there and nowhere else.

namespace orvane {

bool on_main_thread();

// Ends the process with a message naming `what` when called on any other
// thread. A toolkit object touched off the main thread corrupts memory
// later and far away; stopping at the call shows where it went wrong.
void require_main_thread(const char* what);

} // namespace orvane
