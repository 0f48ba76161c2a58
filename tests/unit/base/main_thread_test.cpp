// Engine objects shared with workers are released on the main thread only.

#include "base/main_thread.h"

#include <glib-object.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace orvane;

namespace {

void unref(GObject* object) {
    g_object_unref(object);
}

// GObject runs the weak notify on the thread that disposes the object, so the stored thread id
// tells where the release happened. 0 means it has not happened yet, as no thread has that id.
struct Finalized {
    std::atomic<pid_t> on{0};
    static void record(gpointer data, GObject*) { static_cast<Finalized*>(data)->on = gettid(); }
};

} // namespace

TEST(MainThreadOwned, TheLastCopyDroppedOnAWorkerIsReleasedByTheMainLoop) {
    ASSERT_TRUE(on_main_thread());
    Finalized finalized;
    auto* object = static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr));
    g_object_weak_ref(object, &Finalized::record, &finalized);
    auto shared = main_thread_owned(object, &unref);
    auto copy = shared;
    shared.reset();
    // Copies travel to a worker, which drops the last one.
    std::thread([held = std::move(copy)]() mutable { held.reset(); }).join();
    // The join guarantees the worker's drop is over, so a 0 here means the release was queued
    // rather than merely late.
    EXPECT_EQ(finalized.on.load(), 0) << "released on the worker";
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // On Linux the main thread's id equals the process id, which makes getpid() the expected
    // value.
    EXPECT_EQ(finalized.on.load(), getpid());
}

TEST(MainThreadOwned, DroppedOnTheMainThreadItGoesAtOnce) {
    Finalized finalized;
    auto* object = static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr));
    g_object_weak_ref(object, &Finalized::record, &finalized);
    main_thread_owned(object, &unref).reset();
    EXPECT_EQ(finalized.on.load(), getpid());
}
