#pragma once

// Carrying work to the thread that runs a main loop.

#include <glib.h>

#include <functional>

namespace orvane {

// Queues the task on `context` (the default main context when null) at
// default priority, after every task queued before it. It runs only when
// that context's loop dispatches it, never on the calling thread, even when
// no thread owns the context at the moment (g_main_context_invoke would run
// it right there). A task never dispatched is destroyed with its context.
void queue_on_context(GMainContext* context, std::function<void()> task);

} // namespace orvane
