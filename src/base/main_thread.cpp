#include "base/main_thread.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace orvane {

bool on_main_thread() {
    // Asked for every answer: two system calls once per thread, not per call.
    thread_local const bool is_main = ::gettid() == ::getpid();
    return is_main;
}

void require_main_thread(const char* what) {
    if (on_main_thread())
        return;
    std::fprintf(stderr, "%s called off the main thread\n", what);
    std::fflush(stderr);
    std::abort();
}

namespace {

// One source per context carries all its queued tasks: a burst of answers
// (hundreds of page calls at once) costs one wake-up and one dispatch, not a
// source of its own per task. It stays attached for the life of the context
// and is ready exactly while tasks wait.
struct TaskQueueSource {
    GSource source;
    std::mutex* mutex;
    std::deque<std::function<void()>>* tasks;
};

gboolean dispatch_tasks(GSource* source, GSourceFunc, gpointer) {
    auto* queue = reinterpret_cast<TaskQueueSource*>(source);
    // Those queued by now, one at a time from the front: a task that runs a
    // loop of its own (a modal dialog) lets the ones after it run in that
    // loop, still in order; one queued by a task of this round waits for
    // the next, so a task that queues itself does not starve the loop.
    size_t round = 0;
    {
        std::lock_guard lock(*queue->mutex);
        round = queue->tasks->size();
    }
    for (; round > 0; --round) {
        std::function<void()> task;
        {
            std::lock_guard lock(*queue->mutex);
            if (queue->tasks->empty())
                break;
            task = std::move(queue->tasks->front());
            queue->tasks->pop_front();
            if (queue->tasks->empty())
                g_source_set_ready_time(source, -1);
        }
        task();
    }
    return G_SOURCE_CONTINUE;
}

void finalize_tasks(GSource* source) {
    // The context is gone: tasks never dispatched go with it, unrun.
    auto* queue = reinterpret_cast<TaskQueueSource*>(source);
    delete queue->tasks;
    delete queue->mutex;
}

GSourceFuncs task_queue_funcs = {nullptr, nullptr, dispatch_tasks, finalize_tasks, nullptr, nullptr};

// Guards the look-up and creation of a context's queue, so that two threads
// never make two queues for one context and lose the tasks' order.
std::mutex queues_mutex;

TaskQueueSource* queue_of(GMainContext* context) {
    // The default context lives as long as the process: its queue is kept.
    static std::atomic<TaskQueueSource*> default_queue{nullptr};
    const bool is_default = context == g_main_context_default();
    if (is_default)
        if (TaskQueueSource* known = default_queue.load(std::memory_order_acquire))
            return known;
    std::lock_guard lock(queues_mutex);
    if (GSource* found = g_main_context_find_source_by_funcs_user_data(context, &task_queue_funcs, nullptr)) {
        auto* queue = reinterpret_cast<TaskQueueSource*>(found);
        if (is_default)
            default_queue.store(queue, std::memory_order_release);
        return queue;
    }
    GSource* source = g_source_new(&task_queue_funcs, sizeof(TaskQueueSource));
    auto* queue = reinterpret_cast<TaskQueueSource*>(source);
    queue->mutex = new std::mutex;
    queue->tasks = new std::deque<std::function<void()>>;
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_can_recurse(source, TRUE);
    g_source_set_ready_time(source, -1);
    g_source_set_static_name(source, "orvane task queue");
    // Found again by its functions and this (empty) callback data.
    g_source_set_callback(
        source, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(source, context);
    // The context holds it from now on, and destroys it with itself.
    g_source_unref(source);
    if (is_default)
        default_queue.store(queue, std::memory_order_release);
    return queue;
}

} // namespace

void queue_on_context(GMainContext* context, std::function<void()> task) {
    TaskQueueSource* queue = queue_of(context ? context : g_main_context_default());
    std::lock_guard lock(*queue->mutex);
    queue->tasks->push_back(std::move(task));
    // Readiness wakes the loop when it sleeps in another thread.
    if (queue->tasks->size() == 1)
        g_source_set_ready_time(&queue->source, 0);
}

void on_main_thread_or_queued(std::function<void()> task) {
    if (on_main_thread())
        task();
    else
        queue_on_context(nullptr, std::move(task));
}

} // namespace orvane
