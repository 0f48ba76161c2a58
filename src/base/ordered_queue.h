#pragma once

// One worker thread that runs tasks in the order they came, for work whose
// order matters (the keychain's calls: two saves of one entry keep theirs).
// At the exit the tasks that must not be lost (writes) still run, within a
// bound; the others that wait are dropped.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvane {

class OrderedQueue {
  public:
    enum class AtExit { Drop, Finish };
    struct Task {
        std::string name; // what the exit's log names, never a secret
        AtExit at_exit = AtExit::Drop;
        std::function<void()> run;
    };

    OrderedQueue();
    ~OrderedQueue();
    OrderedQueue(const OrderedQueue&) = delete;
    OrderedQueue& operator=(const OrderedQueue&) = delete;

    // Queues a task; false (and the task is dropped) once finish() began.
    bool post(Task task);

    // Takes no more tasks, drops the waiting ones that need not finish, and
    // waits until the deadline for those that must (the one running
    // included). The names of those that have not finished by then, in
    // order; the thread goes on with them while the process lives.
    std::vector<std::string> finish(std::chrono::steady_clock::time_point deadline);

  private:
    void loop();
    bool must_finish_left() const; // under mutex_

    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable progressed_;
    std::deque<Task> tasks_;
    std::optional<std::pair<std::string, AtExit>> running_;
    bool closed_ = false;
    bool stopping_ = false; // the destructor: drop everything, end the thread
    std::thread thread_;
};

} // namespace orvane
