#include "base/find_policy.h"

namespace orvane::find {

void Count::found(unsigned total) {
    if (total == 0) {
        none();
        return;
    }
    state_ = State::Found;
    total_ = total > kMaxMatches ? kMaxMatches + 1 : total;
    index_ = 1;
}

void Count::none() {
    state_ = State::NotFound;
    index_ = total_ = 0;
}

void Count::clear() {
    state_ = State::Idle;
    index_ = total_ = 0;
}

void Count::next() {
    if (state_ != State::Found)
        return;
    // Past the last counted match of a page with more, the count stays at
    // the limit until the search wraps to the top, which it cannot tell.
    if (total_ > kMaxMatches)
        index_ = index_ < kMaxMatches ? index_ + 1 : kMaxMatches;
    else
        index_ = index_ % total_ + 1;
}

void Count::previous() {
    if (state_ != State::Found)
        return;
    if (total_ > kMaxMatches)
        index_ = index_ > 1 ? index_ - 1 : 1;
    else
        index_ = index_ == 1 ? total_ : index_ - 1;
}

std::string Count::label() const {
    switch (state_) {
    case State::Idle: return {};
    case State::NotFound: return "No matches";
    case State::Found: break;
    }
    std::string of = total_ > kMaxMatches ? "more than " + std::to_string(kMaxMatches) : std::to_string(total_);
    return std::to_string(index_) + " of " + of;
}

} // namespace orvane::find
