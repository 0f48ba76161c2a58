// The exit path: which file a restart starts, how work reaches the main loop
// from other threads, and the worker pool at exit and when a task throws.

#include "base/main_thread.h"
#include "base/own_executable.h"
#include "base/restart.h"
#include "base/worker_pool.h"

#include "test_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_file;

TEST(RestartPath, AppImageFirstThenTheStartedPathWithoutTheDeletedMark) {
    struct Case {
        std::optional<std::string_view> appimage;
        std::string_view exe_link;
        std::string_view expected;
    } cases[] = {
        {std::nullopt, "/usr/bin/orvane-desktop", "/usr/bin/orvane-desktop"},
        // A package tool renamed the new file over the running one.
        {std::nullopt, "/usr/bin/orvane-desktop (deleted)", "/usr/bin/orvane-desktop"},
        {std::nullopt, "/opt/my apps/orvane (deleted)", "/opt/my apps/orvane"},
        // The inner binary of the mount goes away with the old process.
        {"/home/u/Orvane.AppImage", "/tmp/.mount_OrvXXXX/usr/bin/orvane-desktop", "/home/u/Orvane.AppImage"},
        {"/home/u/Orvane.AppImage", "/tmp/.mount_OrvXXXX/usr/bin/orvane-desktop (deleted)", "/home/u/Orvane.AppImage"},
        {"", "/usr/bin/orvane-desktop", "/usr/bin/orvane-desktop"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(restart_path(c.appimage, c.exe_link), c.expected) << c.exe_link;
}

// Runs a copy of `sleep` from `dir`, replaces the file by renaming a new one
// over it, as dpkg does, and reads the kernel's link of the running process.
TEST(RestartPath, FindsTheReplacedFileOfARunningProcess) {
    TempDir dir;
    const auto program = dir.path() / "prog";
    std::filesystem::copy_file("/bin/sleep", program);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execl(program.c_str(), "prog", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The link names the program once the exec has happened.
    std::string link;
    testing::wait_until([&] {
        std::error_code ec;
        link = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
        return link == program.string();
    });
    ASSERT_EQ(link, program.string());
    write_file(dir.path() / "prog.new", "#!/bin/sh\nexit 0\n");
    std::filesystem::rename(dir.path() / "prog.new", program);
    link = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe").string();
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);

    EXPECT_EQ(link, program.string() + " (deleted)");
    EXPECT_EQ(restart_path(std::nullopt, link), program.string());
}

TEST(RestartPath, StartingASuccessorThatCannotRunFailsWithItsPath) {
    TempDir dir;
    const auto missing = dir.path() / "gone";
    const auto not_executable = dir.path() / "plain";
    write_file(not_executable, "#!/bin/sh\nexit 0\n");
    ::chmod(not_executable.c_str(), 0644);
    for (const auto& path : {missing, not_executable}) {
        auto started = start_successor(path.string(), {"orvane-desktop"});
        ASSERT_FALSE(started.ok()) << path;
        EXPECT_NE(started.error().message.find(path.string()), std::string::npos) << started.error().message;
    }

    // A runnable one starts with the arguments after the first.
    const auto script = dir.path() / "successor";
    const auto seen = dir.path() / "seen";
    write_file(script, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + seen.string() + ".part' && mv '" + seen.string() +
                           ".part' '" + seen.string() + "'\n");
    ::chmod(script.c_str(), 0755);
    ASSERT_TRUE(start_successor(script.string(), {"old-name", "--first", "second arg"}).ok());
    testing::wait_until([&] { return std::filesystem::exists(seen); });
    EXPECT_EQ(testing::read_file(seen), "--first|second arg|");
}

TEST(MainQueue, TasksQueuedFromAnotherThreadRunOnlyOnTheLoopThreadInOrder) {
    GMainContext* context = g_main_context_new();
    std::vector<int> order;
    std::vector<std::thread::id> ran_on;
    // No thread owns the context while the worker queues: exactly the case
    // in which g_main_context_invoke would run the task on the worker.
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i)
            queue_on_context(context, [&, i] {
                order.push_back(i);
                ran_on.push_back(std::this_thread::get_id());
            });
    });
    worker.join();
    EXPECT_TRUE(order.empty());

    // Queued from the loop's own thread too, it waits for the loop.
    queue_on_context(context, [&] { order.push_back(5); });
    EXPECT_EQ(order.size(), 0u);
    while (g_main_context_iteration(context, FALSE)) {
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    for (auto id : ran_on)
        EXPECT_EQ(id, std::this_thread::get_id());

    // A task never dispatched is destroyed with its context, captures and all.
    auto alive = std::make_shared<int>(1);
    queue_on_context(context, [alive] {});
    EXPECT_EQ(alive.use_count(), 2);
    g_main_context_unref(context);
    EXPECT_EQ(alive.use_count(), 1);
}

TEST(MainQueue, ABurstRunsInOneDispatchAndATaskQueuedByOneWaitsForTheNext) {
    GMainContext* context = g_main_context_new();
    std::vector<std::string> order;
    for (int i = 0; i < 3; ++i)
        queue_on_context(context, [&, i] {
            order.push_back("burst " + std::to_string(i));
            if (i == 0)
                queue_on_context(context, [&] { order.push_back("queued by burst 0"); });
        });
    // One dispatch takes the whole burst, and only it.
    EXPECT_TRUE(g_main_context_iteration(context, FALSE));
    EXPECT_EQ(order, (std::vector<std::string>{"burst 0", "burst 1", "burst 2"}));
    EXPECT_TRUE(g_main_context_iteration(context, FALSE));
    EXPECT_EQ(order.back(), "queued by burst 0");
    EXPECT_FALSE(g_main_context_iteration(context, FALSE));
    g_main_context_unref(context);
}

TEST(MainQueue, ATaskThatRunsALoopOfItsOwnLetsTheLaterOnesRunThereInOrder) {
    GMainContext* context = g_main_context_new();
    std::vector<int> order;
    // As a modal dialog does: the task runs the loop until a later task
    // has run.
    queue_on_context(context, [&] {
        order.push_back(0);
        queue_on_context(context, [&] { order.push_back(3); });
        for (int i = 0; i < 100 && std::find(order.begin(), order.end(), 3) == order.end(); ++i)
            g_main_context_iteration(context, FALSE);
        order.push_back(4);
    });
    queue_on_context(context, [&] { order.push_back(1); });
    queue_on_context(context, [&] { order.push_back(2); });
    for (int i = 0; i < 100 && order.size() < 5; ++i)
        g_main_context_iteration(context, FALSE);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    g_main_context_unref(context);
}

TEST(WorkerPool, AThrowingTaskIsContainedAndThePoolGoesOn) {
    WorkerPool pool(1);
    std::atomic<int> after{0};
    ASSERT_TRUE(pool.post([] { throw std::runtime_error("boom"); }));
    ASSERT_TRUE(pool.post([] { throw 42; }));
    ASSERT_TRUE(pool.post([&] { after = 1; }));
    testing::wait_until([&] { return after.load() != 0; });
    EXPECT_EQ(after.load(), 1);
    EXPECT_TRUE(pool.shut_down(10s));
}

TEST(WorkerPool, ShutDownDropsQueuedTasksWaitsForRunningOnesAndRefusesNewOnes) {
    WorkerPool pool(1);
    std::atomic<bool> release{false}, started{false}, ran_queued{false};
    auto queued_capture = std::make_shared<int>(0);
    ASSERT_TRUE(pool.post([&] {
        started = true;
        while (!release)
            std::this_thread::sleep_for(1ms);
    }));
    while (!started)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(pool.post([&, queued_capture] { ran_queued = true; }));

    // Still running past the limit: reported, not waited for forever.
    EXPECT_FALSE(pool.shut_down(50ms));
    EXPECT_EQ(queued_capture.use_count(), 1); // the queued task is gone unrun
    auto refused_capture = std::make_shared<int>(0);
    EXPECT_FALSE(pool.post([refused_capture] {}));
    EXPECT_EQ(refused_capture.use_count(), 1);

    release = true;
    EXPECT_TRUE(pool.shut_down(10s));
    EXPECT_FALSE(ran_queued.load());
}

} // namespace
} // namespace orvane

TEST(OwnExecutable, ThePathLosesTheMarkOfAReplacedFile) {
    struct Case {
        const char* link;
        const char* path;
    };
    const Case cases[] = {
        {"/usr/bin/orvane-desktop (deleted)", "/usr/bin/orvane-desktop"},
        {"/usr/bin/orvane-desktop", "/usr/bin/orvane-desktop"},
        {"/opt/my apps/orvane (deleted) (deleted)", "/opt/my apps/orvane (deleted)"}, // only one mark is the kernel's
        {"/opt/(deleted)", "/opt/(deleted)"},
        {" (deleted)", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orvane::without_deleted_mark(c.link), c.path) << c.link;
    auto path = orvane::own_executable_path();
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(*path, std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(orvane::own_executable_name(), program_invocation_short_name);
}
