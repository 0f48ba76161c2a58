// The one test of whether a URL is on an origin, which the trust boundary,
// the permission gate and the page recovery all ask.

#include "base/origin.h"

#include <gtest/gtest.h>

#include <string_view>

using orvane::has_origin;

TEST(Origin, AUrlIsOnExactlyItsOwnOrigin) {
    struct Case {
        std::string_view url;
        std::string_view origin;
        bool on;
    };
    constexpr std::string_view live = "https://app.example.com";
    const Case cases[] = {
        // Trailing paths, queries and fragments are the same origin.
        {"https://app.example.com", live, true},
        {"https://app.example.com/", live, true},
        {"https://app.example.com/home/inbox?x=1#top", live, true},
        // Case of scheme and host does not matter; a default port is no port.
        {"HTTPS://App.Example.COM/home", live, true},
        {"https://app.example.com:443/", live, true},
        // A user name is no part of the origin, but the host after "@" is.
        {"https://user:pw@app.example.com/", live, true},
        {"https://app.example.com@evil.test/", live, false},
        {"https://app.example.com:pw@evil.test/", live, false},
        // Prefix confusion: a longer host, a host that ends the same way, the
        // origin in a path or query of another.
        {"https://app.example.com.evil.test/", live, false},
        {"https://app.example.community/", live, false},
        {"https://evilapp.example.com/", live, false},
        {"https://evil.test/https://app.example.com/", live, false},
        {"https://evil.test/?u=https://app.example.com", live, false},
        // Another scheme or port is another origin.
        {"http://app.example.com/", live, false},
        {"wss://app.example.com/", live, false},
        {"https://app.example.com:8443/", live, false},
        {"http://127.0.0.1:53801/x", "http://127.0.0.1:53801", true},
        {"http://127.0.0.1:5380/x", "http://127.0.0.1:53801", false},
        {"http://127.0.0.1:538010/x", "http://127.0.0.1:53801", false},
        {"http://127.0.0.1/x", "http://127.0.0.1:53801", false},
        {"http://127.0.0.1:80/x", "http://127.0.0.1", true},
        {"http://[::1]:8080/x", "http://[::1]:8080", true},
        {"http://[::1]:8081/x", "http://[::1]:8080", false},
        // The shell's own scheme.
        {"orvane://localhost/offline.html?reason=offline", "orvane://localhost", true},
        {"orvane://localhost", "orvane://localhost", true},
        {"orvane://localhost.evil.test/", "orvane://localhost", false},
        {"orvane://localhostx/", "orvane://localhost", false},
        // Nothing is on no origin, and text without an origin is on none.
        {"", live, false},
        {"null", live, false},
        {"about:blank", live, false},
        {"app.example.com/home", live, false},
        {"https:///home", live, false},
        {"null", "", false},
        {"", "", false},
        {"https://app.example.com/", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(has_origin(c.url, c.origin), c.on) << c.url << " on " << c.origin;
}
