#pragma once

// The badge the live site puts on the app: a count, a flag without a number,
// or none. The site sets it with navigator.setAppBadge and clearAppBadge, or,
// while a document never calls them, with a count at the start of its title
// ("(3) Inbox"). Pure logic: shell/app_badge brings the page's messages,
// shell/attention shows the badge on the desktop.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::web {

// The largest count setAppBadge takes (the web's integer range); a larger
// one is refused in the page, a larger one in a title is cut to it.
inline constexpr std::uint64_t kMaxBadgeCount = (std::uint64_t(1) << 53) - 1;

struct Badge {
    enum class Kind { None, Flag, Count };
    Kind kind = Kind::None;
    std::uint64_t count = 0; // at least 1 for a Count, 0 otherwise

    static Badge none() { return {}; }
    static Badge flag() { return {Kind::Flag, 0}; }
    // 0 is no badge, as setAppBadge(0) clears it.
    static Badge of(std::uint64_t count) { return count == 0 ? none() : Badge{Kind::Count, count}; }
    bool operator==(const Badge&) const = default;
};

// The number as a badge shows it: the count up to 99, then "99+"; empty for
// a flag and for none.
std::string badge_text(const Badge& badge);

// Whether going from `before` to `after` is news the user should notice: a
// badge appearing, a number appearing on a flag, or a count growing.
bool badge_rises(const Badge& before, const Badge& after);

// The title convention: "(3) Inbox" is 3 and "(99+) Inbox" more than 99
// (100); "(0) x", "(abc) x", "x (3)" and a title without a count are none.
Badge badge_from_title(std::string_view title);

// One message of the page's badge script (shell/app_badge_relay.js writes
// them): "api\n" and "flag" or a count, for the interface, or "title\n" and
// the document's title. Anything else is nullopt.
struct BadgeMessage {
    enum class From { Api, Title };
    From from = From::Api;
    Badge badge;
    bool operator==(const BadgeMessage&) const = default;
};
std::optional<BadgeMessage> read_badge_message(std::string_view message);

// The badge as the live site's documents set it. A title without a count
// clears only a badge that a title set: a page of a site that uses the
// interface, loaded again with its plain title, keeps what its script set
// until the script sets it again.
class PageBadge {
  public:
    const Badge& apply(const BadgeMessage& message);
    const Badge& badge() const { return badge_; }

  private:
    Badge badge_;
    BadgeMessage::From from_ = BadgeMessage::From::Title;
};

} // namespace orvane::web
