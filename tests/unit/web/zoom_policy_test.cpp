// Page zoom: the steps, the level each kind of page gets, the kept file,
// and the steps a Ctrl+scroll or a pinch makes.

#include "web/zoom_policy.h"

#include <gtest/gtest.h>

using namespace orvane::web::zoom;

TEST(ZoomPolicy, StepsTable) {
    struct Case {
        int from, in, out;
    };
    const Case cases[] = {
        {30, 50, 30},
        {50, 67, 30},
        {67, 80, 50},
        {80, 90, 67},
        {90, 100, 80},
        {100, 110, 90},
        {110, 125, 100},
        {125, 150, 110},
        {150, 175, 125},
        {175, 200, 150},
        {200, 250, 175},
        {250, 300, 200},
        {300, 300, 250},
        // Between steps, and past the ends.
        {105, 110, 100},
        {10, 30, 30},
        {400, 300, 300},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(step_in(c.from), c.in) << c.from;
        EXPECT_EQ(step_out(c.from), c.out) << c.from;
    }
    EXPECT_EQ(label(110), "110 %");
    EXPECT_EQ(label(kDefaultPercent), "100 %");
}

TEST(ZoomPolicy, PagesTable) {
    const std::string live = "https://app.orvane.example";
    struct Case {
        const char* uri;
        Page page;
        int level; // with the live site kept at 125 %
    };
    const Case cases[] = {
        {"orvane://localhost/index.html", Page::Own, 100},
        {"orvane://localhost/offline.html?reason=offline", Page::Own, 100},
        {"https://app.orvane.example/home", Page::Live, 125},
        {"https://app.orvane.example:443/x", Page::Live, 125},
        {"https://app.orvane.example.evil/home", Page::Other, 100},
        {"http://app.orvane.example/home", Page::Other, 100},
        {"https://signin.example/", Page::Other, 100},
        {"about:blank", Page::Other, 100},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(page_of(c.uri, live), c.page) << c.uri;
        EXPECT_EQ(level_on_load(c.page, 125), c.level) << c.uri;
        EXPECT_EQ(zoomable(c.page), c.page != Page::Own) << c.uri;
    }
    // A kept level that is no step is not shown.
    EXPECT_EQ(level_on_load(Page::Live, 111), 100);
    EXPECT_EQ(page_of("https://app.orvane.example/home", ""), Page::Other);
}

TEST(ZoomPolicy, SavedFileTable) {
    for (int step : kSteps) {
        auto back = parse_saved(saved_text(step));
        ASSERT_TRUE(back.ok()) << step;
        EXPECT_EQ(back.value(), step);
    }
    EXPECT_EQ(saved_text(110), "{\"live_site\":110}\n");
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"", "not a saved zoom level"},
        {"110", "not a saved zoom level"},
        {"{\"live_site\": \"110\"}", "not a saved zoom level"},
        {"{\"live_site\": 1.1}", "not a saved zoom level"},
        {"{\"other\": 110}", "not a saved zoom level"},
        {"{\"live_site\": 111}", "the saved zoom level 111 % is not one of the steps"},
        {"{\"live_site\": 99999999999}", "the saved zoom level 99999999999 % is not one of the steps"},
        {"{\"live_site\": -50}", "the saved zoom level -50 % is not one of the steps"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_saved(c.text);
        ASSERT_FALSE(parsed.ok()) << c.text;
        EXPECT_EQ(parsed.error().message, c.error) << c.text;
    }
}

TEST(ZoomPolicy, ScrollAndPinchSteps) {
    struct Scroll {
        std::vector<double> deltas;
        std::vector<int> steps;
    };
    const Scroll scrolls[] = {
        {{-1}, {1}},                            // a notch up zooms in
        {{1, 1}, {-1, -1}},                     // notches down zoom out
        {{-0.4, -0.4, -0.4}, {0, 0, 1}},        // a touchpad adds up to a notch
        {{-0.6, 0.3, 0.3, 0.5}, {0, 0, 0, -1}}, // a turn drops what the other way gathered
        {{-2.5, -0.5}, {2, 1}},                 // a fast flick makes several
    };
    for (const auto& s : scrolls) {
        ScrollSteps steps;
        std::vector<int> got;
        for (double d : s.deltas)
            got.push_back(steps.add(d));
        EXPECT_EQ(got, s.steps);
    }

    struct Pinch {
        std::vector<double> scales;
        std::vector<int> steps;
    };
    const Pinch pinches[] = {
        {{1.1, 1.2, 1.3}, {0, 0, 1}},  // spread by a quarter
        {{1.3, 1.0}, {1, -1}},         // and back
        {{0.9, 0.79}, {0, -1}},        // closed by a fifth
        {{1.6}, {2}},                  // a wide spread makes two
        {{0.0, -1.0, 1.0}, {0, 0, 0}}, // nonsense moves nothing
    };
    for (const auto& p : pinches) {
        PinchSteps steps;
        steps.begin();
        std::vector<int> got;
        for (double scale : p.scales)
            got.push_back(steps.update(scale));
        EXPECT_EQ(got, p.steps);
    }
}
