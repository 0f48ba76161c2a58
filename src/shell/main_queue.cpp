/*
 * Wraps a C++ callable in a one-shot GLib source and attaches it to a main context.
 */
#include "shell/main_queue.h"

namespace orvane {

void queue_on_context(GMainContext* context, std::function<void()> task) {
    auto* boxed = new std::function<void()>(std::move(task));
    GSource* source = g_idle_source_new();
    // Idle sources start at a lower priority, where default-priority events could keep delaying
    // the task.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    // Attaching wakes the loop when it sleeps in another thread.
    g_source_attach(source, context ? context : g_main_context_default());
    g_source_unref(source);
}

} // namespace orvane
