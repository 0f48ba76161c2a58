#include "base/main_thread.h"

#include <glib.h>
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

void on_main_thread_or_queued(std::function<void()> task) {
    if (on_main_thread()) {
        task();
        return;
    }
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
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

} // namespace orvane
