#include "base/worker_pool.h"

#include "base/logger.h"

#include <exception>

namespace orvane {

WorkerPool::WorkerPool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i)
        threads_.emplace_back([this] { loop(); });
}

WorkerPool::~WorkerPool() {
    shut_down(std::chrono::milliseconds::zero());
    for (auto& t : threads_)
        t.join();
}

bool WorkerPool::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return false; // the task goes when `task` does, outside the lock
        tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
    return true;
}

bool WorkerPool::shut_down(std::chrono::milliseconds limit) {
    std::deque<std::function<void()>> dropped;
    std::unique_lock lock(mutex_);
    stopping_ = true;
    dropped.swap(tasks_);
    ready_.notify_all();
    // Dropping a task may answer its call, which must not happen under the lock.
    lock.unlock();
    dropped.clear();
    lock.lock();
    return idle_.wait_for(lock, limit, [this] { return running_ == 0; });
}

void WorkerPool::loop() {
    while (true) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty())
                return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
            ++running_;
        }
        try {
            task();
        } catch (const std::exception& e) {
            ORVANE_ERROR(log::kShellTarget, "worker task failed: ", e.what());
        } catch (...) {
            ORVANE_ERROR(log::kShellTarget, "worker task failed with an unknown exception");
        }
        // The task's captures (and with them an unanswered call) go here.
        task = nullptr;
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        idle_.notify_all();
    }
}

} // namespace orvane
