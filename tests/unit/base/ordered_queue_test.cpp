// The ordered queue of the keychain's calls: tasks run one at a time in the
// order they came; at the exit those that must finish still run by the
// deadline, the others waiting are dropped, and what is left is named.

#include "base/ordered_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

using namespace orvane;
using namespace std::chrono_literals;

namespace {

using AtExit = OrderedQueue::AtExit;

// A gate a task waits at until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool reached = false;
    void wait() {
        std::unique_lock lock(mutex);
        reached = true;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    }
    void wait_reached() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return reached; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// Records the names of the tasks that ran, in order.
struct Ran {
    std::mutex mutex;
    std::vector<std::string> names;
    std::function<void()> as(std::string name) {
        return [this, name] {
            std::lock_guard lock(mutex);
            names.push_back(name);
        };
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return names;
    }
};

} // namespace

TEST(OrderedQueue, RunsInOrderAndAtTheExitFinishesOnlyWhatMustFinish) {
    OrderedQueue queue;
    Gate gate;
    Ran ran;
    // The first holds the thread while the rest queue up behind it.
    ASSERT_TRUE(queue.post({"first save", AtExit::Finish, [&] {
                                gate.wait();
                                ran.as("first save")();
                            }}));
    gate.wait_reached();
    ASSERT_TRUE(queue.post({"load", AtExit::Drop, ran.as("load")}));
    ASSERT_TRUE(queue.post({"save", AtExit::Finish, ran.as("save")}));
    ASSERT_TRUE(queue.post({"another load", AtExit::Drop, ran.as("another load")}));
    ASSERT_TRUE(queue.post({"clear", AtExit::Finish, ran.as("clear")}));

    auto finished =
        std::async(std::launch::async, [&] { return queue.finish(std::chrono::steady_clock::now() + 60s); });
    // Once the exit began nothing new is taken (probes queued before that
    // wait behind the gate, and are dropped with the other loads).
    while (queue.post({"probe", AtExit::Drop, ran.as("probe")}))
        std::this_thread::yield();
    EXPECT_EQ(finished.wait_for(200ms), std::future_status::timeout) << "the exit did not wait for the writes";
    gate.release();
    EXPECT_EQ(finished.get(), std::vector<std::string>{});
    EXPECT_EQ(ran.all(), (std::vector<std::string>{"first save", "save", "clear"}));
    EXPECT_FALSE(queue.post({"late save", AtExit::Finish, ran.as("late save")}));
}

TEST(OrderedQueue, TheExitNamesTheWritesLeftAtTheDeadline) {
    OrderedQueue queue;
    Gate gate;
    Ran ran;
    ASSERT_TRUE(queue.post({"orvane_token_save", AtExit::Finish, [&] { gate.wait(); }}));
    gate.wait_reached();
    ASSERT_TRUE(queue.post({"orvane_token_load", AtExit::Drop, ran.as("load")}));
    ASSERT_TRUE(queue.post({"orvane_token_clear", AtExit::Finish, ran.as("clear")}));
    auto started = std::chrono::steady_clock::now();
    auto left = queue.finish(started + 300ms);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_EQ(left, (std::vector<std::string>{"orvane_token_save", "orvane_token_clear"}));
    // The thread goes on with them while the process lives.
    gate.release();
    while (ran.all().empty())
        std::this_thread::yield();
    EXPECT_EQ(ran.all(), std::vector<std::string>{"clear"});
}

TEST(OrderedQueue, AnExitWithOnlyALoadRunningDoesNotWaitForIt) {
    OrderedQueue queue;
    Gate gate;
    ASSERT_TRUE(queue.post({"orvane_token_load", AtExit::Drop, [&] { gate.wait(); }}));
    gate.wait_reached();
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(queue.finish(started + 60s), std::vector<std::string>{});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    gate.release();
}
