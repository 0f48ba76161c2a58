/*
 * The worker thread, started by the constructor, takes tasks from the front of one deque that
 * post() fills at the back, so they run singly and in order. The mutex guards the deque, the
 * running entry and both flags, while tasks run and are destroyed outside it. finish() closes the
 * queue and waits for the tasks that must finish; the destructor then ends the thread.
 */
#include "base/ordered_queue.h"

#include "base/logger.h"

#include <algorithm>
#include <exception>

namespace orvane {

// The thread is the last member declared, so the mutex, conditions and flags exist before loop()
// first touches them.
OrderedQueue::OrderedQueue() : thread_([this] { loop(); }) {}

OrderedQueue::~OrderedQueue() {
    std::deque<Task> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = stopping_ = true;
        dropped.swap(tasks_);
    }
    ready_.notify_all();
    // Dropping a task may answer its call, which must not happen under the lock.
    dropped.clear();
    // A task already running is not interrupted: the join waits for it to return.
    thread_.join();
}

bool OrderedQueue::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return false; // the task goes when `task` does, outside the lock
        tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
    return true;
}

bool OrderedQueue::must_finish_left() const {
    // The running task has already left the deque, so it has to be checked apart from the waiting
    // ones.
    if (running_ && running_->second == AtExit::Finish)
        return true;
    return std::any_of(tasks_.begin(), tasks_.end(), [](const Task& t) { return t.at_exit == AtExit::Finish; });
}

std::vector<std::string> OrderedQueue::finish(std::chrono::steady_clock::time_point deadline) {
    std::deque<Task> dropped;
    std::unique_lock lock(mutex_);
    closed_ = true;
    for (auto& task : tasks_)
        if (task.at_exit == AtExit::Drop)
            dropped.push_back(std::move(task));
    // Moving a task copies its enum, so the moved-from entries still read Drop and are found here.
    std::erase_if(tasks_, [](const Task& t) { return t.at_exit == AtExit::Drop; });
    lock.unlock();
    dropped.clear();
    lock.lock();
    progressed_.wait_until(lock, deadline, [this] { return !must_finish_left(); });
    std::vector<std::string> left;
    if (running_ && running_->second == AtExit::Finish)
        left.push_back(running_->first);
    for (const auto& task : tasks_)
        left.push_back(task.name);
    return left;
}

void OrderedQueue::loop() {
    while (true) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (stopping_)
                return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
            // Set under the same lock as the pop, so finish() never sees a task in neither place.
            running_.emplace(task.name, task.at_exit);
        }
        try {
            task.run();
        } catch (const std::exception& e) {
            ORVANE_ERROR(log::kShellTarget, "ordered task ", task.name, " failed: ", e.what());
        } catch (...) {
            ORVANE_ERROR(log::kShellTarget, "ordered task ", task.name, " failed with an unknown exception");
        }
        // The task's captures (and with them an unanswered call) go here.
        task.run = nullptr;
        {
            std::lock_guard lock(mutex_);
            running_.reset();
        }
        progressed_.notify_all();
    }
}

} // namespace orvane
