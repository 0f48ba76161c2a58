#pragma once

// One page call as native code sees it, and the means to answer it. An
// Invocation may move to a worker thread; its answer is delivered to the page
// exactly once, from whatever thread answers.

#include "base/result.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace orvane {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// What the page passed: a JSON object of named arguments, or raw bytes.
using Payload = std::variant<Json, Bytes>;

// A success value: JSON text, or raw bytes for commands that return bytes.
using ReplyBody = std::variant<Json, Bytes>;

struct CallerInfo {
    std::string window_label;
    std::string webview_label;
    std::string origin; // origin of the calling page
    bool local = false; // the page has the app origin
    // Scope entries that apply to this call: the service's global scope plus
    // the command scopes of the capability entries that matched.
    std::vector<Json> scope_allow;
    std::vector<Json> scope_deny;
};

class Responder {
  public:
    virtual ~Responder() = default;
    virtual void resolve(ReplyBody body) = 0;
    virtual void reject(Json error) = 0;
    // A success value whose object members keep their order. A responder
    // that cannot carry the order takes it as plain JSON.
    virtual void resolve_ordered(OrderedJson body) {
        resolve(Json::parse(body.dump(-1, ' ', false, OrderedJson::error_handler_t::replace)));
    }
    // A success value already written as JSON text, members in the order
    // they are written, answered without being read again where the
    // responder sends text.
    virtual void resolve_json_text(std::string text) { resolve_ordered(OrderedJson::parse(text)); }
    // The page that made the call is gone: no answer is sent, and none is
    // owed (its callbacks went with it).
    virtual void forget() {}
};

// The calls of one page (one document of a view), shared by them: whether
// the page is still shown (the view ends it when another page commits or the
// view goes), and how many of its calls are in flight, at most `limit`.
class PageCalls {
  public:
    // At least this many in flight at once is a burst, whose end is the
    // moment to give memory back.
    static constexpr std::size_t kBurst = 1000;

    explicit PageCalls(std::size_t limit) : limit_(limit) {}

    bool ended() const { return ended_.load(std::memory_order_acquire); }
    void end() { ended_.store(true, std::memory_order_release); }

    // Takes a place for one more call; false, taking none, when `limit` are
    // in flight.
    bool admit() {
        std::lock_guard lock(mutex_);
        if (in_flight_ >= limit_)
            return false;
        peak_ = std::max(peak_, ++in_flight_);
        return true;
    }
    // Gives one back; true when it was the last of a burst.
    bool release() {
        std::lock_guard lock(mutex_);
        if (in_flight_ == 0 || --in_flight_ > 0)
            return false;
        return std::exchange(peak_, 0) >= kBurst;
    }
    std::size_t in_flight() const {
        std::lock_guard lock(mutex_);
        return in_flight_;
    }

  private:
    const std::size_t limit_;
    std::atomic<bool> ended_{false};
    mutable std::mutex mutex_;
    std::size_t in_flight_ = 0;
    std::size_t peak_ = 0;
};

// Carries channel messages back to the page that created the channel.
class ChannelSink {
  public:
    virtual ~ChannelSink() = default;
    virtual void send(std::uint32_t channel_id, std::uint64_t index, ReplyBody message) = 0;
    virtual void end(std::uint32_t channel_id, std::uint64_t message_count) = 0;
};

// A one-way stream to the page. Messages get indices from 0; dropping the
// channel sends the end marker.
class Channel {
  public:
    Channel(std::uint32_t id, std::shared_ptr<ChannelSink> sink) : id_(id), sink_(std::move(sink)) {}
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    ~Channel() {
        if (sink_)
            sink_->end(id_, next_index_);
    }
    void send(ReplyBody message) {
        if (sink_)
            sink_->send(id_, next_index_++, std::move(message));
    }
    std::uint32_t id() const { return id_; }

  private:
    std::uint32_t id_;
    std::shared_ptr<ChannelSink> sink_;
    std::uint64_t next_index_ = 0;
};

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// A native record that a command keeps for the page, addressed by id.
class Resource {
  public:
    virtual ~Resource() = default;
};

// Native records of one web view; goes away with it.
class ResourceTable {
  public:
    std::uint32_t add(std::shared_ptr<Resource> resource) {
        std::lock_guard lock(mutex_);
        std::uint32_t rid = next_id_++;
        records_.emplace(rid, std::move(resource));
        return rid;
    }

    template <typename T> Result<std::shared_ptr<T>> get(std::uint32_t rid) const {
        std::lock_guard lock(mutex_);
        auto it = records_.find(rid);
        if (it != records_.end()) {
            if (auto typed = std::dynamic_pointer_cast<T>(it->second))
                return typed;
        }
        return invalid(rid);
    }

    Status close(std::uint32_t rid) {
        std::lock_guard lock(mutex_);
        if (records_.erase(rid) == 0)
            return invalid(rid);
        return {};
    }

    static Error invalid(std::uint32_t rid) {
        return make_error("The resource id " + std::to_string(rid) + " is invalid.");
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::uint32_t, std::shared_ptr<Resource>> records_;
    std::uint32_t next_id_ = 1;
};

class Invocation {
  public:
    std::string command;   // the name within its service ("open_url"), or an own command's name
    std::string full_name; // as the page called it ("plugin:opener|open_url")
    Payload payload = Json::object();
    CallerInfo caller;
    std::shared_ptr<Responder> responder;
    std::shared_ptr<ResourceTable> resources;
    std::shared_ptr<ChannelSink> channels;
    // The page the call came from; none for calls made without a page.
    std::shared_ptr<PageCalls> page;

    // Whether the page that made the call is gone, so that its answer would
    // reach nothing.
    bool page_ended() const { return page && page->ended(); }
    // Drops the call unanswered: for a call whose page is gone.
    void forget() {
        if (auto r = take())
            r->forget();
    }

    void resolve(ReplyBody body) {
        if (auto r = take())
            r->resolve(std::move(body));
    }
    void resolve_ordered(OrderedJson body) {
        if (auto r = take())
            r->resolve_ordered(std::move(body));
    }
    // `text` must be valid JSON.
    void resolve_json_text(std::string text) {
        if (auto r = take())
            r->resolve_json_text(std::move(text));
    }
    void reject(std::string message) { reject_json(Json(std::move(message))); }
    void reject_json(Json error) {
        if (auto r = take())
            r->reject(std::move(error));
    }
    // Answers with the value, or rejects with the failure text.
    template <typename T> void settle(Result<T> result) {
        if (result.ok())
            resolve(Json(std::move(result).value()));
        else
            reject(result.error().message);
    }
    void settle(Status status) {
        if (status.ok())
            resolve(Json(nullptr));
        else
            reject(status.error().message);
    }
    bool answered() const { return !responder; }

  private:
    std::shared_ptr<Responder> take() { return std::exchange(responder, nullptr); }
};

} // namespace orvane
