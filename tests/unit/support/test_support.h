#pragma once

// Support for unit tests of the layers with an App: calls of desktop
// services whose answers can be awaited, beside test_env.h.

#include "core/invocation.h"
#include "core/service.h"
#include "fake_app.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace orvane::testing {

// The answer of one call, settled from any thread. The first answer counts;
// later ones are only counted, so a second answer shows in count().
class Answer final : public Responder {
  public:
    void resolve(ReplyBody body) override {
        Json value = std::holds_alternative<Json>(body) ? std::get<Json>(body) : Json("<bytes>");
        std::string text = value.dump();
        record(true, std::move(value), std::move(text));
    }
    void resolve_ordered(OrderedJson body) override {
        std::string text = body.dump();
        record(true, Json::parse(body.dump(-1, ' ', false, OrderedJson::error_handler_t::replace)), std::move(text));
    }
    void reject(Json error) override {
        std::string text = error.dump();
        record(false, std::move(error), std::move(text));
    }
    // Waits for the answer; false when none came in time.
    bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return done_.wait_for(lock, timeout, [&] { return count_ > 0; });
    }
    bool ok() const {
        std::lock_guard lock(mutex_);
        return ok_;
    }
    Json value() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    // The answer as JSON text, object members in the order they were sent.
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    int count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }

  private:
    void record(bool ok, Json value, std::string text) {
        std::lock_guard lock(mutex_);
        if (count_++ == 0) {
            ok_ = ok;
            value_ = std::move(value);
            text_ = std::move(text);
        }
        done_.notify_all();
    }
    mutable std::mutex mutex_;
    std::condition_variable done_;
    bool ok_ = false;
    Json value_;
    std::string text_;
    int count_ = 0;
};

struct Called {
    bool handled = false;
    std::shared_ptr<Answer> answer;
};

// Calls a command of the service as a local page of the main window would.
inline Called call(Service& service, App& app, const std::string& command, Json args = Json::object(),
                   std::vector<Json> scope_allow = {}, std::vector<Json> scope_deny = {}) {
    Invocation invocation;
    invocation.command = command;
    invocation.full_name = "plugin:" + std::string(service.name()) + "|" + command;
    invocation.payload = std::move(args);
    invocation.caller.window_label = "main";
    invocation.caller.origin = "orvane://localhost/";
    invocation.caller.local = true;
    invocation.caller.scope_allow = std::move(scope_allow);
    invocation.caller.scope_deny = std::move(scope_deny);
    auto answer = std::make_shared<Answer>();
    invocation.responder = answer;
    bool handled = service.handle(app, invocation);
    return {handled, answer};
}

// Waits for the answer and returns it: {ok, value}.
inline std::pair<bool, Json> settled(const Called& called) {
    EXPECT_TRUE(called.handled);
    if (!called.answer->wait())
        return {false, Json("<no answer>")};
    return {called.answer->ok(), called.answer->value()};
}

} // namespace orvane::testing
