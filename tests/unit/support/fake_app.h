#pragma once

// The App the unit tests drive services, handlers and the bridge with, no
// window and no event loop: the real compiled context as the web layer
// assembles it (shaped by the test where it needs to; no window images), a
// worker pool of its own, and the requests for the window, the exit and the
// restart recorded instead of carried out.

#include "base/worker_pool.h"
#include "core/app.h"
#include "web/compiled_context.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvane::testing {

class FakeApp final : public App {
  public:
    FakeApp() : context_(load()) {}

    const Context& context() const override { return context_; }
    // The context to shape before the code under test reads it.
    Context& edit_context() { return context_; }
    const InvokeKeys& invoke_keys() const override { return keys_; }

    void show_main_window() override { ++shows_; }
    void present_main_window(std::string activation_token) override {
        std::lock_guard lock(mutex_);
        ++shows_;
        tokens_.push_back(std::move(activation_token));
    }
    void request_exit(int code) override {
        std::lock_guard lock(mutex_);
        exit_code_ = code;
    }
    bool exiting() const override { return exit_code().has_value(); }
    void request_restart() override { ++restarts_; }
    // Records the status and unwinds the caller, as the real one never returns.
    [[noreturn]] void exit_now(int code) override {
        request_exit(code);
        throw std::runtime_error("exit_now");
    }
    // Inline: the tests call from the thread that would be the main one.
    void run_on_main(std::function<void()> task) override { task(); }
    void spawn(std::function<void()> task) override { workers_.post(std::move(task)); }
    void spawn_transfer(std::function<void()> task) override { transfers_.post(std::move(task)); }

    // Waits for the tasks already taken up, and takes no more: what they
    // did has then been done.
    bool finish_tasks(std::chrono::milliseconds limit) { return workers_.shut_down(limit); }

    int shows() const { return shows_; }
    // The activation tokens the window was presented with, in order.
    std::vector<std::string> tokens() const {
        std::lock_guard lock(mutex_);
        return tokens_;
    }
    int restarts() const { return restarts_; }
    std::optional<int> exit_code() const {
        std::lock_guard lock(mutex_);
        return exit_code_;
    }

  private:
    static Context load() {
        auto compiled = web::compiled_context();
        if (!compiled)
            throw std::runtime_error(compiled.error().message);
        return std::move(compiled->context);
    }
    Context context_;
    // 20 characters each, like Z85 keys.
    InvokeKeys keys_{"0123456789abcdefABCD", "live-key-0123456789a"};
    std::atomic<int> shows_{0};
    std::atomic<int> restarts_{0};
    mutable std::mutex mutex_;
    std::optional<int> exit_code_;
    std::vector<std::string> tokens_;
    WorkerPool workers_{2};
    WorkerPool transfers_{1};
};

} // namespace orvane::testing
