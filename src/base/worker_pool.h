#pragma once

// The asynchronous worker pool on which desktop-service commands run.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane {

class WorkerPool {
  public:
    explicit WorkerPool(unsigned threads = 4);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues a task; false (and the task is dropped) once the pool was shut
    // down. A task that throws is logged; the pool goes on.
    bool post(std::function<void()> task);

    // Takes no more tasks, drops the queued ones and waits up to `limit` for
    // the running ones. True when none is left running.
    bool shut_down(std::chrono::milliseconds limit);

  private:
    void loop();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> tasks_;
    unsigned running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace orvane
