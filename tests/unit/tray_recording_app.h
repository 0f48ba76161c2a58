#pragma once

// An App that records the requests made of it, for handler tests that need
// no event loop.

#include "core/app.h"

#include <atomic>
#include <cstdlib>
#include <optional>
#include <stdexcept>

namespace orvane::test {

class RecordingApp : public App {
public:
    const Context& context() const override { return context_; }
    const InvokeKeys& invoke_keys() const override { return keys_; }
    void show_main_window() override { ++shows; }
    void request_exit(int code) override { exit_code = code; }
    void request_restart() override { ++restarts; }
    [[noreturn]] void exit_now(int code) override {
        exit_code = code;
        throw std::runtime_error("exit_now");
    }
    void run_on_main(std::function<void()> task) override { task(); }
    void spawn(std::function<void()> task) override { task(); }

    Context context_;
    std::atomic<int> shows{0};
    std::atomic<int> restarts{0};
    std::optional<int> exit_code;

private:
    InvokeKeys keys_{"test-key", "test-live-key"};
};

} // namespace orvane::test
