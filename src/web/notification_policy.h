#pragma once

// What the live site's web notifications may put on the desktop: a bounded
// rate and bounded texts. Pure logic.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::web {

// At most `limit` admissions in any span of `window`; past that each one is
// refused until the oldest admission has aged out of the window.
class FloodGate {
  public:
    using Clock = std::chrono::steady_clock;
    FloodGate(std::size_t limit, Clock::duration window) : limit_(limit), window_(window) {}

    bool admit(Clock::time_point now);
    // True once per flood: for the first refusal after an admission.
    bool first_refusal() const { return refusals_ == 1; }

  private:
    std::size_t limit_;
    Clock::duration window_;
    std::deque<Clock::time_point> admitted_;
    std::size_t refusals_ = 0;
};

// How many of the live site's notifications are kept for their click and
// close at most; past that the oldest is let go.
inline constexpr std::size_t kMaxLiveNotifications = 100;

// The ids of the notifications kept, in the order they were shown, never
// more than `limit`: a server that never reports a notification closed
// cannot make the list grow without end.
class ShownList {
  public:
    explicit ShownList(std::size_t limit = kMaxLiveNotifications) : limit_(limit) {}
    // Adds an id; returns the ids that fell out (the oldest ones).
    std::vector<std::uint32_t> add(std::uint32_t id);
    void remove(std::uint32_t id);
    bool contains(std::uint32_t id) const;
    std::size_t size() const { return order_.size(); }

  private:
    std::size_t limit_;
    std::deque<std::uint32_t> order_;
};

// Limits of the texts of a notification from the live site, in bytes.
inline constexpr std::size_t kMaxNotificationTitle = 256;
inline constexpr std::size_t kMaxNotificationBody = 4096;

// The text cut to at most max_bytes without splitting a character; an ellipsis
// marks a cut. Invalid UTF-8 is replaced first.
std::string cut_text(std::string_view text, std::size_t max_bytes);

} // namespace orvane::web
