#include "web/badge_policy.h"

#include <charconv>

namespace orvane::web {

namespace {

// How much a badge says: a count says more than a flag, a flag more than none.
int rank(const Badge& badge) {
    switch (badge.kind) {
    case Badge::Kind::None: return 0;
    case Badge::Kind::Flag: return 1;
    case Badge::Kind::Count: return 2;
    }
    return 0;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

enum class Past { Cut, Refused };

// Decimal digits only. A number past the largest count is cut to it, or
// refused.
std::optional<std::uint64_t> read_count(std::string_view digits, Past past) {
    if (digits.empty())
        return std::nullopt;
    for (char c : digits)
        if (!is_digit(c))
            return std::nullopt;
    std::uint64_t value = 0;
    // All digits: the only failure left is a number too large.
    auto read = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (read.ec != std::errc() || value > kMaxBadgeCount) {
        if (past == Past::Refused)
            return std::nullopt;
        return kMaxBadgeCount;
    }
    return value;
}

} // namespace

std::string badge_text(const Badge& badge) {
    if (badge.kind != Badge::Kind::Count)
        return {};
    return badge.count > 99 ? "99+" : std::to_string(badge.count);
}

bool badge_rises(const Badge& before, const Badge& after) {
    if (rank(after) != rank(before))
        return rank(after) > rank(before);
    return after.kind == Badge::Kind::Count && after.count > before.count;
}

Badge badge_from_title(std::string_view title) {
    if (!title.starts_with('('))
        return Badge::none();
    std::size_t close = title.find(')');
    if (close == std::string_view::npos)
        return Badge::none();
    // The count stands apart from the title's words: "(3) Inbox" or "(3)".
    if (close + 1 < title.size() && title[close + 1] != ' ' && title[close + 1] != '\t')
        return Badge::none();
    std::string_view inside = title.substr(1, close - 1);
    // "(99+)": more than the number shown.
    bool more = inside.ends_with('+');
    if (more)
        inside.remove_suffix(1);
    auto count = read_count(inside, Past::Cut);
    if (!count)
        return Badge::none();
    if (more && *count < kMaxBadgeCount)
        ++*count;
    return Badge::of(*count);
}

std::optional<BadgeMessage> read_badge_message(std::string_view message) {
    std::size_t newline = message.find('\n');
    if (newline == std::string_view::npos)
        return std::nullopt;
    std::string_view kind = message.substr(0, newline);
    std::string_view value = message.substr(newline + 1);
    if (kind == "title")
        return BadgeMessage{BadgeMessage::From::Title, badge_from_title(value)};
    if (kind != "api")
        return std::nullopt;
    if (value == "flag")
        return BadgeMessage{BadgeMessage::From::Api, Badge::flag()};
    // The page script has checked the range already: a count past it is not
    // its message.
    auto count = read_count(value, Past::Refused);
    if (!count)
        return std::nullopt;
    return BadgeMessage{BadgeMessage::From::Api, Badge::of(*count)};
}

const Badge& PageBadge::apply(const BadgeMessage& message) {
    if (message.from == BadgeMessage::From::Title && message.badge.kind == Badge::Kind::None &&
        from_ == BadgeMessage::From::Api)
        return badge_;
    badge_ = message.badge;
    from_ = message.from;
    return badge_;
}

} // namespace orvane::web
