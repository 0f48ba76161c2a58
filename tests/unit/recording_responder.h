#pragma once

// Test support for the page bridge: a responder that records the one answer
// a call gets.

#include "core/invocation.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace orvane::bridge_testing {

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
