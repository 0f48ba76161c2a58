/*
 * Declares a pool with a fixed number of threads: post queues a task, workers take tasks in
 * posting order, and the destructor blocks until the workers have ended.
 */
#pragma once

// The asynchronous worker pool on which desktop-service commands run.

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

    void post(std::function<void()> task);

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    // Guarded by mutex_, as is tasks_.
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace orvane
