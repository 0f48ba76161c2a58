// The bounds on what the live site's notifications put on the desktop.

#include "web/notification_policy.h"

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

TEST(ShownList, KeepsAHundredAndLetsTheOldestGo) {
    ShownList list;
    for (std::uint32_t id = 1; id <= 100; ++id)
        EXPECT_TRUE(list.add(id).empty()) << id;
    EXPECT_EQ(list.size(), 100u);
    // The 101st pushes out the first; one closed meanwhile makes room.
    EXPECT_EQ(list.add(101), (std::vector<std::uint32_t>{1}));
    EXPECT_FALSE(list.contains(1));
    list.remove(50);
    EXPECT_TRUE(list.add(102).empty());
    EXPECT_EQ(list.add(103), (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(list.size(), 100u);
    // A server that never reports a close: the list stays bounded.
    for (std::uint32_t id = 1000; id < 11000; ++id)
        list.add(id);
    EXPECT_EQ(list.size(), 100u);
    EXPECT_TRUE(list.contains(10999));
    EXPECT_FALSE(list.contains(10899));
    EXPECT_TRUE(list.contains(10900));
    // An id given again moves to the end.
    ShownList small(2);
    small.add(7);
    small.add(8);
    EXPECT_TRUE(small.add(7).empty());
    EXPECT_EQ(small.add(9), (std::vector<std::uint32_t>{8}));
}
