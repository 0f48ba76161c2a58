// Which navigations of the main window stay in it, and the origins the
// window compares.

#include "web/navigation_policy.h"
#include "web/page_origin.h"

#include <gtest/gtest.h>

using namespace orvane::web;

TEST(PageOrigin, OfUrlsAndOriginHeaders) {
    // An origin is scheme, host and port in one normal form: the host in lower case, user and
    // password removed, and the port dropped when it is the scheme's default, so :443 goes for
    // https and :47811 stays. Addresses without a host, and text that is no address, give an empty
    // string.
    const std::pair<const char*, const char*> cases[] = {
        {"https://app.orvane.example/home?x=1#y", "https://app.orvane.example"},
        {"https://App.Orvane.Example:443/", "https://app.orvane.example"},
        {"http://127.0.0.1:80/a", "http://127.0.0.1"},
        {"http://127.0.0.1:47801", "http://127.0.0.1:47801"},
        {"https://localhost:47811/home", "https://localhost:47811"},
        {"https://user:pw@localhost:47811/", "https://localhost:47811"},
        {"http://[::1]:8080/x", "http://[::1]:8080"},
        {"orvane://localhost/e2e/runner.html", "orvane://localhost"},
        {"orvane://localhost", "orvane://localhost"},
        {"null", ""},
        {"", ""},
        {"about:blank", ""},
        {"data:text/html,hi", ""},
        {"mailto:someone@example.com", ""},
        {"not a url", ""},
    };
    for (const auto& [url, origin] : cases)
        EXPECT_EQ(origin_of(url), origin) << url;
    EXPECT_TRUE(has_origin("https://app.orvane.example/x", "https://app.orvane.example"));
    // The expected origin is a prefix of this address, so a comparison by leading text would
    // wrongly accept it.
    EXPECT_FALSE(has_origin("https://app.orvane.example.evil.test/", "https://app.orvane.example"));
    EXPECT_FALSE(has_origin("http://app.orvane.example/", "https://app.orvane.example"));
    // "null" has the empty string as its origin, yet an empty expected origin must not match it.
    // Otherwise two unknown origins would count as the same.
    EXPECT_FALSE(has_origin("null", ""));

    EXPECT_EQ(user_script_pattern("https://app.orvane.example"), "https://app.orvane.example/*");
    EXPECT_EQ(user_script_pattern("https://localhost:47811"), "https://localhost/*");
    // The colons inside the brackets belong to the address. Only what follows the closing bracket
    // is a port, so both IPv6 forms give the same pattern.
    EXPECT_EQ(user_script_pattern("http://[::1]:8080"), "http://[::1]/*");
    EXPECT_EQ(user_script_pattern("http://[::1]"), "http://[::1]/*");
    EXPECT_EQ(user_script_pattern("orvane://localhost"), "orvane://localhost/*");
}

TEST(NavigationPolicy, WhereEachNavigationGoes) {
    const std::string live = "https://app.orvane.example";
    using D = NavigationDecision;
    struct Case {
        std::string current, target;
        bool new_window, user_click;
        D decision;
    };
    // The rows differ in four inputs. In the same window, a click leaves for the browser only from
    // the live site or the shell's own pages, and only when the target is neither of these. For a
    // new window the click makes no difference: the target's scheme alone chooses between the
    // browser and nothing, even when it is a page of the live site.
    const Case cases[] = {
        // The user clicks a link: another origin leaves for the browser.
        {live + "/home", "https://elsewhere.example/page", false, true, D::OpenInBrowser},
        {live + "/home", "http://app.orvane.example/home", false, true, D::OpenInBrowser},
        {live + "/home", "https://app.orvane.example:8443/", false, true, D::OpenInBrowser},
        {live + "/home", "mailto:someone@example.com", false, true, D::OpenInBrowser},
        {live + "/home", "tel:+15550100", false, true, D::OpenInBrowser},
        {live + "/home", live + "/settings", false, true, D::Proceed},
        {live + "/home", "orvane://localhost/index.html", false, true, D::Proceed},
        {"orvane://localhost/index.html", live + "/home", false, true, D::Proceed},
        {"orvane://localhost/index.html", "https://elsewhere.example/", false, true, D::OpenInBrowser},
        // On a page of another origin (a sign-in provider), its own links stay.
        {"https://id.example/login", "https://id.example/other-account", false, true, D::Proceed},
        {"https://id.example/login", live + "/home", false, true, D::Proceed},
        // Other schemes are the engine's to judge.
        {live + "/home", "javascript:void(0)", false, true, D::Proceed},
        {live + "/home", "about:blank", false, true, D::Proceed},
        // Scripts, redirects and forms proceed: sign-in flows need them.
        {live + "/home", "https://id.example/authorize", false, false, D::Proceed},
        {"orvane://localhost/index.html", live + "/home", false, false, D::Proceed},
        // A new window never opens in the shell.
        {live + "/home", "https://elsewhere.example/", true, true, D::OpenInBrowser},
        {live + "/home", live + "/help", true, false, D::OpenInBrowser},
        {live + "/home", "mailto:a@b.example", true, false, D::OpenInBrowser},
        {live + "/home", "file:///etc/passwd", true, true, D::Ignore},
        {live + "/home", "javascript:alert(1)", true, true, D::Ignore},
        {live + "/home", "", true, false, D::Ignore},
        {live + "/home", "ftp://files.example/x", true, true, D::Ignore},
    };
    for (const auto& c : cases) {
        // Filled by position, so the order current, target, new_window, user_click must match the
        // members of NavigationRequest. Swapping the two flags would still compile.
        NavigationRequest request{c.current, c.target, c.new_window, c.user_click};
        EXPECT_EQ(decide_navigation(request, live), c.decision)
            << c.current << " -> " << c.target << (c.new_window ? " (new window)" : "")
            << (c.user_click ? " (clicked)" : "");
    }
    // Schemes compare without regard to case and as a whole, so HTTPS is accepted while httpx,
    // which merely starts with http, is not.
    EXPECT_TRUE(opens_in_browser("HTTPS://x.example/"));
    EXPECT_FALSE(opens_in_browser("httpx://x.example/"));
}
