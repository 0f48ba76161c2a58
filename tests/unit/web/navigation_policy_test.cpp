// Which navigations of the main window stay in it, and the origins the
// window compares.

#include "web/download_policy.h"
#include "web/navigation_policy.h"
#include "web/page_origin.h"

#include <gtest/gtest.h>

using namespace orvane::web;

TEST(PageOrigin, OfUrlsAndOriginHeaders) {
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
    // The longer host begins with the same text as the origin, so a prefix comparison would
    // wrongly match here.
    EXPECT_FALSE(has_origin("https://app.orvane.example.evil.test/", "https://app.orvane.example"));
    EXPECT_FALSE(has_origin("http://app.orvane.example/", "https://app.orvane.example"));
    // origin_of("null") is itself empty, so plain equality would call this a match. An empty
    // origin must match nothing.
    EXPECT_FALSE(has_origin("null", ""));

    EXPECT_EQ(user_script_pattern("https://app.orvane.example"), "https://app.orvane.example/*");
    // The pattern leaves the port out, so it cannot tell two ports of localhost apart and is wider
    // than the origin it came from.
    EXPECT_EQ(user_script_pattern("https://localhost:47811"), "https://localhost/*");
    // The colons inside the brackets belong to the IPv6 address. Only what follows the closing
    // bracket is a port, so :8080 goes and [::1] stays whole.
    EXPECT_EQ(user_script_pattern("http://[::1]:8080"), "http://[::1]/*");
    EXPECT_EQ(user_script_pattern("http://[::1]"), "http://[::1]/*");
    EXPECT_EQ(user_script_pattern("orvane://localhost"), "orvane://localhost/*");
}

TEST(NavigationPolicy, TheOriginsTheWindowMayShow) {
    // The second argument is a comma-separated list. Its blank entry and the one that is no origin
    // are skipped, so three of the five entries remain, and the space after a comma does no harm.
    TopLevelOrigins origins(
        "https://app.orvane.example",
        "https://id.example,https://login.partner.example:8443, , not an origin,http://127.0.0.1:9");
    // The shell's own origin comes first, then the live site, then the sign-in origins in the
    // order they were configured.
    EXPECT_EQ(origins.origins(),
              (std::vector<std::string>{"orvane://localhost", "https://app.orvane.example", "https://id.example",
                                        "https://login.partner.example:8443", "http://127.0.0.1:9"}));
    // Scheme, host and port all have to match: the partner's login host is allowed on 8443 but not
    // on the default port. A blob: address is judged by the origin written inside it, so the same
    // form passes for the live site and fails for another host.
    const std::pair<const char*, bool> cases[] = {
        {"https://app.orvane.example/home?x=1", true},
        {"https://APP.orvane.example:443/", true},
        {"orvane://localhost/offline.html", true},
        {"https://id.example/authorize?client=1", true},
        {"https://login.partner.example:8443/", true},
        {"http://127.0.0.1:9/", true},
        {"blob:https://app.orvane.example/6b1f0a2c", true},
        {"blob:https://elsewhere.example/6b1f0a2c", false},
        {"http://app.orvane.example/home", false},
        {"https://app.orvane.example:8443/", false},
        {"https://app.orvane.example.evil.test/", false},
        {"https://login.partner.example/", false},
        {"https://elsewhere.example/", false},
        {"about:blank", false},
        {"data:text/html,<p>hi", false},
        {"file:///etc/passwd", false},
        {"", false},
    };
    for (const auto& [uri, allowed] : cases)
        EXPECT_EQ(origins.allows(uri), allowed) << uri;
    // No sign-in origins: the live site and the shell's own pages only.
    TopLevelOrigins plain("https://app.orvane.example", "");
    // An empty setting adds no entry, not even an empty string that an address without an origin
    // might match.
    EXPECT_EQ(plain.origins(), (std::vector<std::string>{"orvane://localhost", "https://app.orvane.example"}));
}

TEST(NavigationPolicy, WhereEachNavigationGoes) {
    const TopLevelOrigins origins("https://app.orvane.example", "https://id.example");
    const std::string live = "https://app.orvane.example";
    using D = NavigationDecision;
    // Each row is one navigation. The flags are kept in the order NavigationRequest is filled in
    // below, and swapping two of them would still compile.
    struct Case {
        std::string target;
        bool new_window, user_click, main_frame;
        D decision;
    };
    // Proceed leaves the navigation in the window, OpenInBrowser hands the address out, and Ignore
    // drops it. Web, mailto: and tel: addresses can be handed out; file:, data: and ftp: cannot.
    // The new-window flag outweighs an allowed origin: the live site's /help goes to the browser,
    // while its /settings, clicked without a new window, proceeds.
    const Case cases[] = {
        // The user clicks a link: an origin the window may not show leaves
        // for the browser.
        {"https://elsewhere.example/page", false, true, false, D::OpenInBrowser},
        {"http://app.orvane.example/home", false, true, false, D::OpenInBrowser},
        {"https://app.orvane.example:8443/", false, true, false, D::OpenInBrowser},
        {"mailto:someone@example.com", false, true, false, D::OpenInBrowser},
        {"tel:+15550100", false, true, false, D::OpenInBrowser},
        {live + "/settings", false, true, false, D::Proceed},
        {"orvane://localhost/index.html", false, true, false, D::Proceed},
        {"https://id.example/authorize", false, true, false, D::Proceed},
        // Other schemes are the engine's to judge.
        {"javascript:void(0)", false, true, false, D::Proceed},
        // Scripts, forms and frames' navigations proceed here; the main
        // frame's are judged by their response.
        {"https://elsewhere.example/authorize", false, false, false, D::Proceed},
        {live + "/home", false, false, false, D::Proceed},
        // The main frame redirected: judged before the request is sent.
        {"https://elsewhere.example/landing?code=1", false, false, true, D::OpenInBrowser},
        {"http://elsewhere.example/", false, false, true, D::OpenInBrowser},
        {"https://id.example/authorize", false, false, true, D::Proceed},
        {live + "/callback?code=1", false, false, true, D::Proceed},
        {"data:text/html,hi", false, false, true, D::Ignore},
        {"ftp://files.example/x", false, false, true, D::Ignore},
        // A new window never opens in the shell.
        {"https://elsewhere.example/", true, true, false, D::OpenInBrowser},
        {live + "/help", true, false, false, D::OpenInBrowser},
        {"mailto:a@b.example", true, false, false, D::OpenInBrowser},
        {"file:///etc/passwd", true, true, false, D::Ignore},
        {"javascript:alert(1)", true, true, false, D::Ignore},
        {"", true, false, false, D::Ignore},
        {"ftp://files.example/x", true, true, false, D::Ignore},
    };
    for (const auto& c : cases) {
        NavigationRequest request{c.target, c.new_window, c.user_click, c.main_frame};
        // The message spells out the flags because several rows share a target and differ only in
        // them.
        EXPECT_EQ(decide_navigation(request, origins), c.decision)
            << c.target << (c.new_window ? " (new window)" : "") << (c.user_click ? " (clicked)" : "")
            << (c.main_frame ? " (main frame)" : "");
    }
    // The scheme is compared without regard to case and as a whole, so httpx does not pass for
    // http.
    EXPECT_TRUE(opens_in_browser("HTTPS://x.example/"));
    EXPECT_FALSE(opens_in_browser("httpx://x.example/"));
}

// Whatever brought it (a click, a script, a form, a redirect, a meta
// refresh), a document for the main frame is shown only from an origin the
// window may show.
TEST(NavigationPolicy, TheMainFramesDocumentsAreJudgedByTheirAddress) {
    const TopLevelOrigins origins("https://app.orvane.example", "https://id.example");
    using D = NavigationDecision;
    // Only the address counts here, with no flags for clicks or redirects. An allowed origin
    // proceeds, another web address goes to the browser, and anything else is ignored. The
    // upper-case HTTP row must still be recognised as a web address.
    const std::pair<const char*, D> cases[] = {
        {"https://app.orvane.example/home", D::Proceed},
        {"orvane://localhost/offline.html", D::Proceed},
        {"https://id.example/login", D::Proceed},
        {"https://elsewhere.example/probe?key=x", D::OpenInBrowser},
        {"HTTP://127.0.0.1:9/", D::OpenInBrowser},
        {"http://app.orvane.example/", D::OpenInBrowser},
        {"data:text/html,<p>x", D::Ignore},
        {"about:blank", D::Ignore},
        {"file:///etc/passwd", D::Ignore},
    };
    for (const auto& [uri, decision] : cases)
        EXPECT_EQ(decide_top_level_response(uri, origins), decision) << uri;
}

TEST(DownloadPolicy, FromTheLiveSitesOwnOriginsOrAskedForAtTheTopLevel) {
    // Compared with the address of the download itself. Storage and API hosts are listed here
    // although the window may not show them.
    const std::vector<std::string> own = {"https://app.orvane.example", "https://storage.orvane.example",
                                          "https://api.orvane.example"};
    // Compared with the referrer, to tell whether the request came from a page the window may
    // show.
    const std::vector<std::string> top = {"orvane://localhost", "https://app.orvane.example", "https://id.example"};
    struct Case {
        // Filled in as address, fetch destination, referrer and user gesture. For a foreign
        // address the destination must be "document" or empty, the referrer's origin must be in
        // top, and there must be a gesture. With a gesture, setup.exe passes from the live site's
        // /home, but fails from an iframe, from a referrer on cdn.example or with no referrer.
        DownloadSource source;
        bool allowed;
    } cases[] = {
        // The live site's own origins, with or without a click.
        {{"https://storage.orvane.example/report.pdf?sig=x", "iframe", "", false}, true},
        {{"https://app.orvane.example/export.csv", "document", "", false}, true},
        {{"https://api.orvane.example/v1/file", "", "", false}, true},
        {{"blob:https://app.orvane.example/5e1c", "", "", false}, true},
        // Anything else needs the user, in the top-level document.
        {{"https://cdn.example/setup.exe", "document", "https://app.orvane.example/home", true}, true},
        {{"https://cdn.example/setup.exe", "", "https://app.orvane.example/home", true}, true},
        {{"data:application/octet-stream,abc", "", "https://app.orvane.example/", true}, true},
        {{"https://cdn.example/setup.exe", "document", "", false}, false},
        {{"https://cdn.example/setup.exe", "iframe", "https://app.orvane.example/home", true}, false},
        {{"https://cdn.example/setup.exe", "", "https://cdn.example/frame", true}, false},
        {{"https://cdn.example/setup.exe", "", "", true}, false},
        {{"blob:https://cdn.example/5e1c", "", "https://cdn.example/", true}, false},
        {{"https://storage.orvane.example.evil.test/x", "iframe", "", false}, false},
    };
    // own and top have the same type, so swapping them compiles; the storage download would then
    // be refused.
    for (const auto& c : cases)
        EXPECT_EQ(allow_download(c.source, own, top), c.allowed)
            << c.source.uri << " dest=" << c.source.fetch_destination << " referrer=" << c.source.referrer
            << (c.source.user_gesture ? " (gesture)" : "");

    // Kept in 64 bits because 2 * gib is 2^31, one more than a 32-bit int can hold.
    const std::uint64_t gib = std::uint64_t(1) << 30;
    // The arguments are the free space and the size of the download, and at least 1 GiB must
    // remain. With 2 GiB free, a download of 1 GiB just fits, and one byte more is refused below.
    EXPECT_TRUE(leaves_enough_space(2 * gib, gib));
    EXPECT_TRUE(leaves_enough_space(gib, 0));
    // Less is free than the reserve itself. Subtracting the reserve first would wrap round in
    // unsigned arithmetic and look like plenty of space.
    EXPECT_FALSE(leaves_enough_space(gib - 1, 0));
    EXPECT_FALSE(leaves_enough_space(2 * gib, gib + 1));
    EXPECT_FALSE(leaves_enough_space(0, 0));
}
