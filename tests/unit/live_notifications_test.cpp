// The bounds on what the live site's notifications put on the desktop.

#include "web/live_notifications.h"

#include <gtest/gtest.h>

using namespace orvane::web;
using namespace std::chrono_literals;

TEST(FloodGate, TwentyInAnyTenSeconds) {
    FloodGate gate(20, 10s);
    auto t0 = FloodGate::Clock::time_point{} + 100s;
    int admitted = 0, first_refusals = 0;
    for (int i = 0; i < 50; ++i) {
        if (gate.admit(t0 + i * 1ms))
            ++admitted;
        else if (gate.first_refusal())
            ++first_refusals;
    }
    EXPECT_EQ(admitted, 20);
    EXPECT_EQ(first_refusals, 1); // one warning for the whole flood
    // Still refused just short of ten seconds after the first; admitted as
    // the oldest ages out, one at a time.
    EXPECT_FALSE(gate.admit(t0 + 10s - 1ms));
    EXPECT_TRUE(gate.admit(t0 + 10s));
    EXPECT_FALSE(gate.admit(t0 + 10s));
    EXPECT_TRUE(gate.admit(t0 + 10s + 1ms));
    // A later flood warns again, once.
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(gate.admit(t0 + 60s));
    EXPECT_FALSE(gate.admit(t0 + 60s));
    EXPECT_TRUE(gate.first_refusal());
    EXPECT_FALSE(gate.admit(t0 + 60s));
    EXPECT_FALSE(gate.first_refusal());
}

TEST(CutText, KeepsWholeCharactersAndMarksTheCut) {
    const std::string ellipsis = "\xe2\x80\xa6";
    EXPECT_EQ(cut_text("short", 256), "short");
    EXPECT_EQ(cut_text(std::string(300, 'a'), 256), std::string(253, 'a') + ellipsis);
    EXPECT_EQ(cut_text(std::string(300, 'a'), 256).size(), 256u);
    // A three-byte character is never split.
    std::string euros;
    for (int i = 0; i < 100; ++i)
        euros += "\xe2\x82\xac";
    std::string cut = cut_text(euros, 256);
    EXPECT_LE(cut.size(), 256u);
    EXPECT_EQ(cut, euros.substr(0, 252) + ellipsis);
    // Invalid UTF-8 is replaced, so the text is always a D-Bus string.
    EXPECT_EQ(cut_text("a\xff"
                       "b",
                       256),
              "a\xef\xbf\xbd"
              "b");
    EXPECT_EQ(cut_text(std::string(kMaxNotificationBody + 1, 'b'), kMaxNotificationBody).size(), kMaxNotificationBody);
}
