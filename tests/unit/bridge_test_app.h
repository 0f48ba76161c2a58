#pragma once

// Test support for the page bridge: an App with the real compiled context
// and worker pool, and a responder that records the one answer a call gets.

#include "core/app.h"
#include "shell/context.h"
#include "base/worker_pool.h"
#include "core/invocation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace orvane::bridge_testing {

class BridgeTestApp final : public App {
public:
    BridgeTestApp() : context_(load()) {}

    const Context& context() const override { return context_; }
    const InvokeKeys& invoke_keys() const override { return keys_; }
    void show_main_window() override {}
    void request_exit(int) override {}
    void request_restart() override {}
    [[noreturn]] void exit_now(int) override { throw std::logic_error("exit_now in a unit test"); }
    void run_on_main(std::function<void()> task) override { task(); }
    void spawn(std::function<void()> task) override { workers_.post(std::move(task)); }

private:
    static Context load() {
        auto context = create_context();
        if (!context)
            throw std::runtime_error(context.error().message);
        return std::move(context).value();
    }
    Context context_;
    // 20 characters each, like Z85 keys.
    InvokeKeys keys_{"0123456789abcdefABCD", "live-key-0123456789a"};
    WorkerPool workers_{2};
};

struct Answer {
    bool ok = false;
    std::string json; // the answer as JSON text, member order kept
    int answers = 0;
};

class RecordingResponder final : public Responder {
public:
    void resolve(ReplyBody body) override {
        record(true, std::holds_alternative<Json>(body) ? std::get<Json>(body).dump() : "<bytes>");
    }
    void resolve_ordered(OrderedJson body) override { record(true, body.dump()); }
    void reject(Json error) override { record(false, error.dump()); }

    // The answer, waiting up to two seconds for one from a worker.
    std::optional<Answer> wait() {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, std::chrono::seconds(2), [&] { return answer_.answers > 0; });
        if (answer_.answers == 0)
            return std::nullopt;
        return answer_;
    }
    int answers() {
        std::lock_guard lock(mutex_);
        return answer_.answers;
    }

private:
    void record(bool ok, std::string json) {
        std::lock_guard lock(mutex_);
        if (answer_.answers++ == 0) {
            answer_.ok = ok;
            answer_.json = std::move(json);
        }
        ready_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable ready_;
    Answer answer_;
};

} // namespace orvane::bridge_testing
