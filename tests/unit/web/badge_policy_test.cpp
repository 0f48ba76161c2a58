/*
 * Checks how a page's title or script message becomes a badge, what text that badge shows, when a
 * change counts as a rise, and how the two sources combine. The first four tests run free
 * functions over tables whose rows stand alone. The last test feeds one PageBadge a sequence of
 * messages, so there each row depends on the ones before it. Rows are compared with EXPECT, so a
 * failing row is reported and the remaining rows still run.
 */
#include "web/badge_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using orvane::web::Badge;
using orvane::web::BadgeMessage;
using orvane::web::kMaxBadgeCount;
using From = BadgeMessage::From;

// A trailing plus means "more than this", so the count read is one higher: "(99+)" gives 100,
// which badge_text writes as "99+" again, and "(0+)" gives 1. The closing bracket has to be
// followed by white space or the end of the title, which is why "(12)\tMail" counts and "(3)x"
// does not. For a huge count with a plus, adding one must not step past kMaxBadgeCount.
TEST(BadgePolicy, TitlesWithACountAtTheStart) {
    struct Case {
        const char* title;
        Badge badge;
    };
    const Case cases[] = {
        {"(3) x", Badge::of(3)},
        {"(3) Inbox - Orvane", Badge::of(3)},
        {"(3)", Badge::of(3)},
        {"(12)\tMail", Badge::of(12)},
        {"(007) x", Badge::of(7)},
        // More than the number shown.
        {"(99+) x", Badge::of(100)},
        {"(1+) x", Badge::of(2)},
        // Zero is no badge, as setAppBadge(0) clears.
        {"(0) x", Badge::none()},
        {"(0+) x", Badge::of(1)},
        // Anything but a plain number in brackets at the very start.
        {"(abc) x", Badge::none()},
        {"x (3)", Badge::none()},
        {" (3) x", Badge::none()},
        {"(3)x", Badge::none()},
        {"(3 ) x", Badge::none()},
        {"(-3) x", Badge::none()},
        {"(+3) x", Badge::none()},
        {"(1,234) x", Badge::none()},
        {"(3.5) x", Badge::none()},
        {"(+) x", Badge::none()},
        {"() x", Badge::none()},
        {"(3 x", Badge::none()},
        {"3 x", Badge::none()},
        {"", Badge::none()},
        // A count past the web's integers is cut to the largest.
        {"(9007199254740991) x", Badge::of(kMaxBadgeCount)},
        {"(99999999999999999999999) x", Badge::of(kMaxBadgeCount)},
        {"(99999999999999999999999+) x", Badge::of(kMaxBadgeCount)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orvane::web::badge_from_title(c.title), c.badge) << c.title;
}

// None and flag both give empty text, so the text alone cannot tell a plain flag from no badge.
TEST(BadgePolicy, TheNumberShownStopsAt99) {
    struct Case {
        Badge badge;
        const char* text;
    };
    const Case cases[] = {
        {Badge::none(), ""},   {Badge::flag(), ""},   {Badge::of(1), "1"},     {Badge::of(9), "9"},
        {Badge::of(10), "10"}, {Badge::of(99), "99"}, {Badge::of(100), "99+"}, {Badge::of(kMaxBadgeCount), "99+"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orvane::web::badge_text(c.badge), c.text) << c.text;
    // A count of zero is the same value as no badge, so code comparing badges needs no separate
    // case for it.
    EXPECT_EQ(Badge::of(0), Badge::none());
}

// The order is none, then flag, then counts by size. Going from flag to 4 rises because a number
// says more than a flag; going from 4 to flag does not, and neither does an equal badge.
TEST(BadgePolicy, ABadgeRisesWhenItSaysMore) {
    struct Case {
        Badge before, after;
        bool rises;
    };
    const Case cases[] = {
        {Badge::none(), Badge::flag(), true},  {Badge::none(), Badge::of(1), true},
        {Badge::flag(), Badge::of(4), true},   {Badge::of(3), Badge::of(4), true},
        {Badge::of(3), Badge::of(3), false},   {Badge::of(4), Badge::of(3), false},
        {Badge::of(4), Badge::flag(), false},  {Badge::of(4), Badge::none(), false},
        {Badge::flag(), Badge::flag(), false}, {Badge::flag(), Badge::none(), false},
        {Badge::none(), Badge::none(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orvane::web::badge_rises(c.before, c.after), c.rises)
            << int(c.before.kind) << ":" << c.before.count << " -> " << int(c.after.kind) << ":" << c.after.count;
}

// A message is its source, a newline and a value. The limit differs by source: an api count one
// above kMaxBadgeCount is refused, while a title's count is cut to it. An empty title is still a
// message and reads as no badge, but an empty api value is refused.
TEST(BadgePolicy, PageMessages) {
    struct Case {
        std::string message;
        std::optional<BadgeMessage> read;
    };
    const Case cases[] = {
        {"api\nflag", BadgeMessage{From::Api, Badge::flag()}},
        {"api\n0", BadgeMessage{From::Api, Badge::none()}},
        {"api\n5", BadgeMessage{From::Api, Badge::of(5)}},
        {"api\n9007199254740991", BadgeMessage{From::Api, Badge::of(kMaxBadgeCount)}},
        {"title\n(3) Inbox", BadgeMessage{From::Title, Badge::of(3)}},
        {"title\nInbox", BadgeMessage{From::Title, Badge::none()}},
        {"title\n", BadgeMessage{From::Title, Badge::none()}},
        // The page script never sends these; whatever did is ignored.
        {"api\n9007199254740992", std::nullopt},
        {"api\n99999999999999999999999", std::nullopt},
        {"api\n-1", std::nullopt},
        {"api\n1.5", std::nullopt},
        {"api\n", std::nullopt},
        {"api\nFlag", std::nullopt},
        {"api", std::nullopt},
        {"apix\n3", std::nullopt},
        {"badge\n3", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orvane::web::read_badge_message(c.message), c.read) << c.message;
}

TEST(BadgePolicy, APlainTitleLeavesWhatTheInterfaceSet) {
    struct Step {
        BadgeMessage message;
        Badge badge;
    };
    const Step steps[] = {
        {{From::Title, Badge::of(3)}, Badge::of(3)},
        {{From::Title, Badge::none()}, Badge::none()},
        {{From::Api, Badge::of(7)}, Badge::of(7)},
        // A page loaded again, its plain title first: the script's badge stays.
        {{From::Title, Badge::none()}, Badge::of(7)},
        // A title with a count of its own is the document's word.
        {{From::Title, Badge::of(2)}, Badge::of(2)},
        {{From::Title, Badge::none()}, Badge::none()},
        {{From::Api, Badge::flag()}, Badge::flag()},
        {{From::Title, Badge::none()}, Badge::flag()},
        // Cleared by the interface, a title may set it again.
        {{From::Api, Badge::none()}, Badge::none()},
        {{From::Title, Badge::of(4)}, Badge::of(4)},
    };
    // One object takes all the steps, so reordering or removing a row changes what the later rows
    // should expect.
    orvane::web::PageBadge badge;
    EXPECT_EQ(badge.badge(), Badge::none());
    int i = 0;
    for (const auto& step : steps) {
        // The badge that apply returns must also be the one stored, so both are compared after
        // each message.
        EXPECT_EQ(badge.apply(step.message), step.badge) << "step " << i;
        EXPECT_EQ(badge.badge(), step.badge) << "step " << i;
        ++i;
    }
}
