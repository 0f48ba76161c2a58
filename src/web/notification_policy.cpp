/*
 * Keeps the rate, number and size of notifications within limits. FloodGate and ShownList each
 * hold a deque with the oldest entry in front, so expiry and eviction take from that end;
 * cut_text() holds no state.
 */
#include "web/notification_policy.h"

#include "base/text.h"

#include <glib.h>

#include <algorithm>

namespace orvane::web {

bool FloodGate::admit(Clock::time_point now) {
    while (!admitted_.empty() && now - admitted_.front() >= window_)
        admitted_.pop_front();
    if (admitted_.size() >= limit_) {
        ++refusals_;
        return false;
    }
    admitted_.push_back(now);
    // Rearms first_refusal() for the next flood.
    refusals_ = 0;
    return true;
}

std::vector<std::uint32_t> ShownList::add(std::uint32_t id) {
    // Keeps ids unique and makes a repeated id the newest: with limit 2, adding 1, 2, 1, 3 drops
    // 2.
    remove(id);
    order_.push_back(id);
    std::vector<std::uint32_t> dropped;
    while (order_.size() > limit_) {
        dropped.push_back(order_.front());
        order_.pop_front();
    }
    return dropped;
}

void ShownList::remove(std::uint32_t id) {
    std::erase(order_, id);
}

bool ShownList::contains(std::uint32_t id) const {
    return std::find(order_.begin(), order_.end(), id) != order_.end();
}

std::string cut_text(std::string_view bytes, std::size_t max_bytes) {
    std::string out = text::make_valid(bytes);
    if (out.size() <= max_bytes)
        return out;
    static constexpr std::string_view kEllipsis = "\xe2\x80\xa6";
    // A limit below 3 has no room for the ellipsis and gives an empty text.
    std::size_t end = max_bytes > kEllipsis.size() ? max_bytes - kEllipsis.size() : 0;
    // Back up to the first byte of a character.
    while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80)
        --end;
    out.resize(end);
    if (max_bytes >= kEllipsis.size())
        out += kEllipsis;
    return out;
}

} // namespace orvane::web
