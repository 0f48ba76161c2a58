#pragma once

// The main thread is the process's first thread: the toolkit and the web
// engine run there and nowhere else.

#include <glib.h>

#include <functional>
#include <memory>

namespace orvane {

bool on_main_thread();

// Ends the process with a message naming `what` when called on any other
// thread. A toolkit object touched off the main thread corrupts memory
// later and far away; stopping at the call shows where it went wrong.
void require_main_thread(const char* what);

// Queues the task on `context` (the default main context when null) at
// default priority, after every task queued before it. It runs only when
// that context's loop dispatches it, never on the calling thread, even when
// no thread owns the context at the moment (g_main_context_invoke would run
// it right there). Tasks queued before a dispatch run in that one dispatch.
// A task never dispatched is destroyed with its context.
void queue_on_context(GMainContext* context, std::function<void()> task);

// Runs `task` now when called on the main thread, else queues it on the
// default main context (run by the main loop; dropped unrun once the loop
// has ended for good).
void on_main_thread_or_queued(std::function<void()> task);

// Shares an object of the toolkit or the web engine (a reference the caller
// adopted) with work on other threads: copies of the pointer may go
// anywhere, and the last one to go releases the object with `unref` on the
// main thread, whichever thread drops it.
template <typename T> std::shared_ptr<T> main_thread_owned(T* adopted, void (*unref)(T*)) {
    return std::shared_ptr<T>(adopted, [unref](T* object) {
        if (object)
            on_main_thread_or_queued([unref, object] { unref(object); });
    });
}

} // namespace orvane
