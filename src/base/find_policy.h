#pragma once

// The find bar's count, "N of M": which match is the current one as the
// user steps through them. Each new text is searched from the top of the
// page, so its first match is match 1; next and previous go round. Pure
// logic; shell/find_bar drives the engine's find controller with it.

#include <string>

namespace orvane::find {

// The most matches counted; a page with more shows "N of more than 1000".
inline constexpr unsigned kMaxMatches = 1000;

class Count {
  public:
    // A new search found `total` matches (the engine reports more than
    // kMaxMatches as any larger number) and went to the first.
    void found(unsigned total);
    // A new search found nothing.
    void none();
    // The text was emptied: nothing is searched.
    void clear();
    void next();
    void previous();

    bool searching() const { return state_ != State::Idle; }
    unsigned index() const { return index_; }
    unsigned total() const { return total_; }
    // "2 of 3", "No matches", or empty while nothing is searched.
    std::string label() const;

  private:
    enum class State { Idle, Found, NotFound };
    State state_ = State::Idle;
    unsigned index_ = 0;
    unsigned total_ = 0; // capped at kMaxMatches + 1, "more than"
};

} // namespace orvane::find
