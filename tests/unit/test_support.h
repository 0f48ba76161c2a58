#pragma once

// Support for unit tests: calls of desktop services whose answers can be
// awaited, and the environment, files and encodings the tests set up.

#include "base/scratch_dir.h"
#include "core/invocation.h"
#include "core/service.h"
#include "fake_app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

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

// Polls until pred() holds, for at most `limit` (a ceiling for a loaded
// machine, never a measure of speed); whether it came to hold.
template <class Pred> bool wait_until(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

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

namespace orvane::testing {

// Sets an environment variable for the life of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// A fresh directory, removed with its contents at the end.
class TempDir {
  public:
    TempDir() : dir_(make()) {}
    const std::filesystem::path& path() const { return dir_.path(); }

  private:
    static ScratchDir make() {
        auto made = ScratchDir::create(std::filesystem::temp_directory_path(), "orvane-unit-");
        if (!made)
            throw std::runtime_error("mkdtemp failed: " + made.error().message);
        return std::move(made).value();
    }
    ScratchDir dir_;
};

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// Standard-alphabet Base64 with padding, written here rather than taken from
// the code under test so that a fault in its decoder cannot hide.
inline std::string base64_text(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        out += {kAlphabet[n >> 18 & 63], kAlphabet[n >> 12 & 63], kAlphabet[n >> 6 & 63], kAlphabet[n & 63]};
    }
    if (bytes.size() - i == 1) {
        unsigned n = (unsigned char)bytes[i] << 16;
        out += {kAlphabet[n >> 18 & 63], kAlphabet[n >> 12 & 63], '=', '='};
    } else if (bytes.size() - i == 2) {
        unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += {kAlphabet[n >> 18 & 63], kAlphabet[n >> 12 & 63], kAlphabet[n >> 6 & 63], '='};
    }
    return out;
}

} // namespace orvane::testing
