/*
 * Bounds how often notifications are let through and how long their texts may be. admit() keeps a
 * sliding window of admission times, and cut_text() works on its arguments alone.
 */
#include "web/live_notifications.h"

#include "base/text.h"

#include <glib.h>

namespace orvane::web {

bool FloodGate::admit(Clock::time_point now) {
    while (!admitted_.empty() && now - admitted_.front() >= window_)
        admitted_.pop_front();
    if (admitted_.size() >= limit_) {
        ++refusals_;
        return false;
    }
    admitted_.push_back(now);
    refusals_ = 0;
    return true;
}

std::string cut_text(std::string_view bytes, std::size_t max_bytes) {
    std::string out = text::make_valid(bytes);
    if (out.size() <= max_bytes)
        return out;
    static constexpr std::string_view kEllipsis = "\xe2\x80\xa6";
    // Leaves room for the three ellipsis bytes: with max_bytes 10, at most 7 bytes of text remain.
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
