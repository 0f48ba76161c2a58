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
    // Where the user's press went: to the top-level document, or elsewhere
    // (a frame, nowhere the shell heard of, or no press at all).
    constexpr bool top = true, frame = false;
    struct Case {
        std::string target;
        bool new_window, user_click, main_frame, user_in_top;
        D decision;
    };
    const Case cases[] = {
        // The user clicks a link in the top-level document: an origin the
        // window may not show leaves for the browser.
        {"https://elsewhere.example/page", false, true, false, top, D::OpenInBrowser},
        {"http://app.orvane.example/home", false, true, false, top, D::OpenInBrowser},
        {"https://app.orvane.example:8443/", false, true, false, top, D::OpenInBrowser},
        {"mailto:someone@example.com", false, true, false, top, D::OpenInBrowser},
        {"tel:+15550100", false, true, false, top, D::OpenInBrowser},
        {live + "/settings", false, true, false, top, D::Proceed},
        {"orvane://localhost/index.html", false, true, false, top, D::Proceed},
        {"https://id.example/authorize", false, true, false, top, D::Proceed},
        // Other schemes are the engine's to judge.
        {"javascript:void(0)", false, true, false, top, D::Proceed},
        // A click in a frame navigates the frame; should the frame send the
        // main frame there, its response is refused.
        {"https://elsewhere.example/page", false, true, false, frame, D::Proceed},
        {"mailto:someone@example.com", false, true, false, frame, D::Proceed},
        // Scripts, forms and frames' navigations proceed here; the main
        // frame's are judged by their response.
        {"https://elsewhere.example/authorize", false, false, false, frame, D::Proceed},
        {"https://elsewhere.example/authorize", false, false, false, top, D::Proceed},
        {live + "/home", false, false, false, frame, D::Proceed},
        // The main frame redirected: judged before the request is sent, and
        // handed to the browser only when the user started it up there.
        {"https://elsewhere.example/landing?code=1", false, false, true, top, D::OpenInBrowser},
        {"http://elsewhere.example/", false, false, true, top, D::OpenInBrowser},
        {"https://elsewhere.example/landing?code=1", false, false, true, frame, D::Ignore},
        {"http://elsewhere.example/", false, false, true, frame, D::Ignore},
        {"https://id.example/authorize", false, false, true, frame, D::Proceed},
        {live + "/callback?code=1", false, false, true, frame, D::Proceed},
        {"data:text/html,hi", false, false, true, top, D::Ignore},
        {"ftp://files.example/x", false, false, true, top, D::Ignore},
        // A new window never opens in the shell, and goes to the browser
        // only when the user asked for it in the top-level document.
        {"https://elsewhere.example/", true, true, false, top, D::OpenInBrowser},
        {live + "/help", true, false, false, top, D::OpenInBrowser},
        {"mailto:a@b.example", true, false, false, top, D::OpenInBrowser},
        {"https://elsewhere.example/", true, true, false, frame, D::Ignore},
        {live + "/help", true, false, false, frame, D::Ignore},
        {"file:///etc/passwd", true, true, false, top, D::Ignore},
        {"javascript:alert(1)", true, true, false, top, D::Ignore},
        {"", true, false, false, top, D::Ignore},
        {"ftp://files.example/x", true, true, false, top, D::Ignore},
    };
    for (const auto& c : cases) {
        NavigationRequest request{c.target, c.new_window, c.user_click, c.user_in_top, c.main_frame};
        EXPECT_EQ(decide_navigation(request, origins), c.decision)
            << c.target << (c.new_window ? " (new window)" : "") << (c.user_click ? " (clicked)" : "")
            << (c.main_frame ? " (main frame)" : "") << (c.user_in_top ? " (pressed at the top)" : "");
    }
    EXPECT_TRUE(opens_in_browser("HTTPS://x.example/"));
    EXPECT_FALSE(opens_in_browser("httpx://x.example/"));
}

// Only a navigation the user started in the top-level document may reach the
// browser once its response shows it is the main frame's.
TEST(NavigationPolicy, OnlyTheUsersOwnNavigationsMayGoToTheBrowser) {
    const TopLevelOrigins origins("https://app.orvane.example", "");
    struct Case {
        NavigationRequest request;
        bool may;
    } cases[] = {
        {{"https://elsewhere.example/", false, false, true, false}, true},
        {{"http://elsewhere.example/", false, true, true, false}, true},
        {{"https://elsewhere.example/", false, false, false, false}, false}, // a script, a frame
        {{"https://elsewhere.example/", true, false, true, false}, false},   // new windows are decided at once
        {{"https://app.orvane.example/next", false, false, true, false}, false},
        {{"mailto:a@b.example", false, false, true, false}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(may_go_to_browser(c.request, origins), c.may) << c.request.target_uri;
}

// Whatever brought it (a click, a script, a form, a redirect, a meta
// refresh), a document for the main frame is shown only from an origin the
// window may show; another goes to the browser only when the user started
// its navigation in the top-level document.
TEST(NavigationPolicy, TheMainFramesDocumentsAreJudgedByTheirAddress) {
    const TopLevelOrigins origins("https://app.orvane.example", "https://id.example");
    using D = NavigationDecision;
    struct Case {
        const char* uri;
        D by_user;  // the user started the navigation at the top level
        D by_other; // a script, a frame, a retry
    };
    const Case cases[] = {
        {"https://app.orvane.example/home", D::Proceed, D::Proceed},
        {"orvane://localhost/offline.html", D::Proceed, D::Proceed},
        {"https://id.example/login", D::Proceed, D::Proceed},
        {"https://elsewhere.example/probe?key=x", D::OpenInBrowser, D::Ignore},
        {"HTTP://127.0.0.1:9/", D::OpenInBrowser, D::Ignore},
        {"http://app.orvane.example/", D::OpenInBrowser, D::Ignore},
        {"data:text/html,<p>x", D::Ignore, D::Ignore},
        {"about:blank", D::Ignore, D::Ignore},
        {"file:///etc/passwd", D::Ignore, D::Ignore},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decide_top_level_response(c.uri, origins, true), c.by_user) << c.uri;
        EXPECT_EQ(decide_top_level_response(c.uri, origins, false), c.by_other) << c.uri;
    }
}

TEST(DownloadPolicy, AskedForByTheUserOrByTheLiveSitesTopLevelDocument) {
    const std::string live = "https://app.orvane.example";
    const std::vector<std::string> own = {live, "https://storage.orvane.example", "https://api.orvane.example"};
    const std::vector<std::string> top = {"orvane://localhost", live, "https://id.example"};
    const std::string home = live + "/home";
    // Who the window's top-level document says it is.
    const std::string shown = live, opaque = "null", elsewhere = "https://id.example", unknown;
    struct Case {
        DownloadSource source;
        bool allowed;
    } cases[] = {
        // The live site's own files, asked for by its top-level document by
        // itself: the main frame's navigation with the live site as the
        // referrer, or a link with a download attribute.
        {{"https://storage.orvane.example/report.pdf?sig=x", "document", home, "same-site", false, shown}, true},
        {{"https://app.orvane.example/export.csv", "document", home, "same-origin", false, shown}, true},
        {{"https://app.orvane.example/export.csv", "document", home, "", false, shown}, true},
        {{"https://api.orvane.example/v1/file", "", "", "", false, shown}, true},
        {{"blob:https://app.orvane.example/5e1c", "", home, "", false, shown}, true},
        // Never a frame's navigation, whatever origin the file comes from.
        {{"https://storage.orvane.example/report.pdf?sig=x", "iframe", home, "same-site", false, shown}, false},
        {{"https://app.orvane.example/attachment", "iframe", "https://elsewhere.example/", "cross-site", false, shown},
         false},
        {{"https://app.orvane.example/attachment", "iframe", "", "", false, shown}, false},
        {{"https://app.orvane.example/attachment", "embed", home, "", false, shown}, false},
        // Nor another origin that sends the window to a live file (after a
        // click in a frame, through a redirect): its own address, or none,
        // is the referrer.
        {{"https://app.orvane.example/attachment", "document", "https://elsewhere.example/", "cross-site", false,
          shown},
         false},
        {{"https://app.orvane.example/attachment", "document", "", "cross-site", false, shown}, false},
        {{"https://app.orvane.example/attachment", "document", "", "", false, shown}, false},
        {{"https://app.orvane.example/attachment", "", "https://elsewhere.example/", "", false, shown}, false},
        {{"https://app.orvane.example/attachment", "document", home, "cross-site", false, shown}, false},
        // Nor a top-level document that is not the live site's own: one it
        // serves sandboxed (opaque, with the live address as its referrer),
        // a sign-in page, one that has not said what it is.
        {{"https://app.orvane.example/attachment", "document", home, "", false, opaque}, false},
        {{"https://app.orvane.example/attachment", "", home, "", false, opaque}, false},
        {{"https://app.orvane.example/attachment", "document", "https://id.example/", "", false, elsewhere}, false},
        {{"https://app.orvane.example/attachment", "document", home, "", false, unknown}, false},
        // Anything the user asked for, in the top-level document.
        {{"https://cdn.example/setup.exe", "document", home, "cross-site", true, shown}, true},
        {{"https://cdn.example/setup.exe", "", home, "", true, shown}, true},
        {{"data:application/octet-stream,abc", "", "https://app.orvane.example/", "", true, shown}, true},
        {{"https://cdn.example/setup.exe", "document", "", "", false, shown}, false},
        {{"https://cdn.example/setup.exe", "iframe", home, "", true, shown}, false},
        {{"https://cdn.example/setup.exe", "", "https://cdn.example/frame", "", true, shown}, false},
        {{"https://cdn.example/setup.exe", "", "", "", true, shown}, false},
        {{"blob:https://cdn.example/5e1c", "", "https://cdn.example/", "", true, shown}, false},
        {{"https://storage.orvane.example.evil.test/x", "document", home, "", false, shown}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(allow_download(c.source, own, top, live), c.allowed)
            << c.source.uri << " dest=" << c.source.fetch_destination << " referrer=" << c.source.referrer
            << " site=" << c.source.fetch_site << " top=" << c.source.top_document_origin
            << (c.source.user_gesture ? " (gesture)" : "");
    // A deployment whose live origin is no URL has no own downloads.
    EXPECT_FALSE(allow_download({"https://app.orvane.example/a", "document", home, "", false, ""}, own, top, ""));

    const std::uint64_t gib = std::uint64_t(1) << 30;
    EXPECT_TRUE(leaves_enough_space(2 * gib, gib));
    EXPECT_TRUE(leaves_enough_space(gib, 0));
    EXPECT_FALSE(leaves_enough_space(gib - 1, 0));
    EXPECT_FALSE(leaves_enough_space(2 * gib, gib + 1));
    EXPECT_FALSE(leaves_enough_space(0, 0));
}
