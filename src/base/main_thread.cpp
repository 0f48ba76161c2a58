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

void queue_on_context(GMainContext* context, std::function<void()> task) {
    auto* boxed = new std::function<void()>(std::move(task));
    GSource* source = g_idle_source_new();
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

void on_main_thread_or_queued(std::function<void()> task) {
    if (on_main_thread())
        task();
    else
        queue_on_context(nullptr, std::move(task));
}

} // namespace orvane
