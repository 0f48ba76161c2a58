// State handed to GLib lives exactly as long as what holds it: a signal's
// callable until its object goes or it is disconnected, attached data until
// its object is finalised or replaced, a pending call until it runs or its
// owner cancels it, an async callback until it has run once.

#include "base/glib_callbacks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using namespace orvane;
using namespace std::chrono_literals;

namespace {

// Counts how many of its copies are alive, so a test sees when GLib lets the
// state go.
struct Tracked {
    explicit Tracked(std::shared_ptr<int> alive) : alive_(std::move(alive)) { ++*alive_; }
    Tracked(const Tracked& other) : alive_(other.alive_) { ++*alive_; }
    Tracked(Tracked&& other) noexcept : alive_(other.alive_) { ++*alive_; }
    ~Tracked() { --*alive_; }
    std::shared_ptr<int> alive_;
};

// Runs the default main context until done() holds; the ceiling only bounds a
// failing test.
template <typename Done> bool spin_until(Done done) {
    auto ceiling = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > ceiling)
            return false;
        g_main_context_iteration(nullptr, FALSE);
    }
    return true;
}

} // namespace

TEST(GlibCallbacks, ConnectPassesTheSignalsArgumentsAndItsStateDiesWithTheObject) {
    auto alive = std::make_shared<int>(0);
    std::vector<std::string> seen;
    GCancellable* cancellable = g_cancellable_new();
    connect(cancellable, "cancelled", [&seen, tracked = Tracked(alive)](GCancellable* source) {
        seen.push_back(g_cancellable_is_cancelled(source) ? "cancelled" : "not yet");
    });
    EXPECT_EQ(*alive, 1); // the connection's own copy alone
    g_cancellable_cancel(cancellable);
    EXPECT_EQ(seen, std::vector<std::string>{"cancelled"});
    EXPECT_EQ(*alive, 1);
    g_object_unref(cancellable);
    EXPECT_EQ(*alive, 0);
}

TEST(GlibCallbacks, ConnectReturnsTheHandlersAnswerAndDisconnectingFreesIt) {
    auto alive = std::make_shared<int>(0);
    GSocketService* service = g_socket_service_new();
    gulong handler = connect(service, "incoming",
                             [tracked = Tracked(alive)](GSocketService*, GSocketConnection*,
                                                        GObject* source) -> gboolean { return source == nullptr; });
    ASSERT_NE(handler, 0u);
    gboolean handled = FALSE;
    g_signal_emit_by_name(service, "incoming", nullptr, nullptr, &handled);
    EXPECT_TRUE(handled);
    g_signal_handler_disconnect(service, handler);
    EXPECT_EQ(*alive, 0);
    handled = FALSE;
    g_signal_emit_by_name(service, "incoming", nullptr, nullptr, &handled);
    EXPECT_FALSE(handled);
    g_object_unref(service);
}

TEST(GlibCallbacks, AttachedDataGoesWithTheObjectOrWhenReplaced) {
    auto alive = std::make_shared<int>(0);
    GObject* object = G_OBJECT(g_cancellable_new());
    Tracked* first = attach(object, "orvane-test", std::make_unique<Tracked>(alive));
    EXPECT_EQ(attached<Tracked>(object, "orvane-test"), first);
    EXPECT_EQ(attached<Tracked>(object, "orvane-other"), nullptr);
    EXPECT_EQ(*alive, 1);
    Tracked* second = attach(object, "orvane-test", std::make_unique<Tracked>(alive));
    EXPECT_EQ(*alive, 1); // the first went when the key was set again
    EXPECT_EQ(attached<Tracked>(object, "orvane-test"), second);
    g_object_unref(object);
    EXPECT_EQ(*alive, 0);
}

TEST(GlibCallbacks, PendingCallRunsOnceAndIsEmptyWhileItRuns) {
    auto alive = std::make_shared<int>(0);
    PendingCall call;
    std::vector<std::string> order;
    call.when_idle([&, tracked = Tracked(alive)] { order.push_back(call.pending() ? "still pending" : "idle ran"); });
    EXPECT_TRUE(call.pending());
    ASSERT_TRUE(spin_until([&] { return !order.empty(); }));
    EXPECT_EQ(order, std::vector<std::string>{"idle ran"});
    EXPECT_FALSE(call.pending());
    EXPECT_EQ(*alive, 0); // freed once it ran

    // A call that schedules the next one on its own owner, as a retry does.
    int runs = 0;
    std::function<void()> again = [&] {
        if (++runs < 3)
            call.after(0ms, again);
    };
    call.after(0ms, again);
    ASSERT_TRUE(spin_until([&] { return runs == 3 && !call.pending(); }));
    EXPECT_EQ(runs, 3);
}

TEST(GlibCallbacks, PendingCallCancelledByResetReplacementOrItsEnd) {
    auto alive = std::make_shared<int>(0);
    std::vector<std::string> ran;
    {
        PendingCall call;
        call.after(0ms, [&, tracked = Tracked(alive)] { ran.push_back("reset"); });
        call.reset();
        EXPECT_FALSE(call.pending());
        EXPECT_EQ(*alive, 0);

        call.when_idle([&, tracked = Tracked(alive)] { ran.push_back("replaced"); });
        call.when_idle([&] { ran.push_back("replacement"); });
        EXPECT_EQ(*alive, 0);
        ASSERT_TRUE(spin_until([&] { return !call.pending(); }));

        PendingCall dropped;
        dropped.after(0ms, [&, tracked = Tracked(alive)] { ran.push_back("dropped"); });
        EXPECT_EQ(*alive, 1);
    }
    EXPECT_EQ(*alive, 0);
    // Later work runs, and nothing cancelled ran before it.
    bool later = false;
    PendingCall marker;
    marker.after(0ms, [&] { later = true; });
    ASSERT_TRUE(spin_until([&] { return later; }));
    EXPECT_EQ(ran, std::vector<std::string>{"replacement"});
}

TEST(GlibCallbacks, AsyncCallbackRunsOnceAndFreesItsState) {
    auto alive = std::make_shared<int>(0);
    GCancellable* cancellable = g_cancellable_new();
    bool ran = false;
    auto [done, data] = async_callback([&, tracked = Tracked(alive)](GObject* source, GAsyncResult* result) {
        GError* error = nullptr;
        EXPECT_FALSE(g_task_propagate_boolean(G_TASK(result), &error));
        ASSERT_NE(error, nullptr);
        EXPECT_TRUE(g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
        g_error_free(error);
        EXPECT_EQ(source, nullptr);
        ran = true;
    });
    GTask* task = g_task_new(nullptr, cancellable, done, data);
    g_cancellable_cancel(cancellable);
    g_task_return_error_if_cancelled(task);
    g_object_unref(task);
    ASSERT_TRUE(spin_until([&] { return ran; }));
    EXPECT_EQ(*alive, 0);
    g_object_unref(cancellable);
}
