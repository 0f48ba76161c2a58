/*
 * These helpers work directly on file descriptors and child processes. The largest one spawns a
 * program, collects its output through a pipe, then waits for its exit, with one deadline covering
 * both phases. Every path after a successful spawn closes the pipe and waits for the child before
 * a result is returned.
 */
#include "base/process_io.h"

#include "base/glib_ptr.h"
#include "base/os_error.h"
#include "base/user_environment.h"

#include <glib.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane {

std::vector<std::string> own_command_line() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t start = 0;
    // Each argument ends with a zero byte, and empty ones are kept: "a\0\0b\0" gives "a", "" and
    // "b". The last terminator moves start to the end of the data, so no extra argument follows.
    while (start < all.size()) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

Status write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return os_error(errno);
        }
        // A write may take only part: if 4 of 10 bytes went out, the next round starts at the
        // fifth.
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

std::optional<std::string> run_with_time_limit(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    // These pointers borrow the strings in argv, which must stay unchanged until the spawn
    // returns; the closing null marks the end of the list.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    GPid pid = 0;
    int out = -1;
    GErrorPtr error;
    // A group of its own, so that a timed-out program goes with its children.
    auto own_group = [](gpointer) { ::setpgid(0, 0); };
    GStrvPtr environment = user_environment::for_programs();
    if (!g_spawn_async_with_pipes(
            nullptr, args.data(), environment.get(),
            GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL), own_group,
            nullptr, &pid, nullptr, &out, nullptr, out_ptr(error)))
        return std::nullopt;

    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string output;
    bool timed_out = false;
    while (true) {
        // The cast drops fractions, so less than one whole millisecond left already counts as
        // timed out. This also keeps a negative timeout, which would make poll wait forever, from
        // reaching it.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd fd{out, POLLIN, 0};
        int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue; // the deadline check above ends the wait
        char chunk[4096];
        ssize_t n = ::read(out, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // end of output: the program closed it or ended
        // The chunk is appended by length, so zero bytes in the output survive.
        output.append(chunk, static_cast<size_t>(n));
    }
    ::close(out);

    int status = 0;
    if (!timed_out) {
        // Output ended; the exit itself must still come within the limit.
        while (true) {
            // WNOHANG returns 0 while the program still runs, which lets this loop keep checking
            // the deadline. The status is available here because the spawn asked GLib not to reap
            // the child.
            pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid)
                break;
            if (done < 0 && errno != EINTR) {
                timed_out = true; // cannot tell its status: treat as failed
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                timed_out = true;
                break;
            }
            ::usleep(5000);
        }
    }
    if (timed_out) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        // The killed child stays a zombie until it is waited for, so a signal that interrupts the
        // wait only repeats it.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        g_spawn_close_pid(pid);
        return std::nullopt;
    }
    g_spawn_close_pid(pid);
    // A program ended by a signal has no exit code, so it counts as failed and its output is
    // discarded.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return output;
}

} // namespace orvane
