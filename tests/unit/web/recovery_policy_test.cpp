#include "core/config.h"
#include "web/app_scheme.h"
#include "web/recovery_policy.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <regex>

using namespace orvane::web::recovery;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

GQuark quark(const char* name) {
    return g_quark_from_string(name);
}

} // namespace

TEST(LoadFailure, IsClassifiedByItsErrorAndTheNetwork) {
    struct Case {
        GQuark domain;
        int code;
        bool network;
        std::optional<Reason> reason;
    };
    const Case cases[] = {
        // The server refused or dropped the connection: the network works.
        {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, true, Reason::Unreachable},
        {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, false, Reason::Unreachable},
        {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, false, Reason::Unreachable},
        {G_IO_ERROR, G_IO_ERROR_PROXY_FAILED, false, Reason::Unreachable},
        {G_IO_ERROR, G_IO_ERROR_PROXY_NEED_AUTH, true, Reason::Unreachable},
        // Name look-ups, timeouts, unreachable networks: offline when the
        // monitor says so.
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, true, Reason::Unreachable},
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, false, Reason::Offline},
        {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, false, Reason::Offline},
        {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, true, Reason::Unreachable},
        {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, false, Reason::Offline},
        {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, false, Reason::Offline},
        {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, true, Reason::Unreachable},
        {quark("WebKitNetworkError"), 300, true, Reason::Unreachable}, // transport
        {quark("WebKitNetworkError"), 399, false, Reason::Offline},    // failed
        // Certificates are never waved through.
        {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, true, Reason::Insecure},
        {G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, false, Reason::Insecure},
        // Not the connection's fault: left to the engine.
        {G_IO_ERROR, G_IO_ERROR_CANCELLED, true, std::nullopt},
        {quark("WebKitNetworkError"), 302, true, std::nullopt}, // cancelled
        {quark("WebKitNetworkError"), 301, true, std::nullopt}, // unknown protocol
        {quark("WebKitNetworkError"), 303, true, std::nullopt}, // no such file
        {quark("WebKitPolicyError"), 102, true, std::nullopt},  // turned into a download
        {quark("WebKitPolicyError"), 100, false, std::nullopt}, // cannot show the type
        {quark("WebKitDownloadError"), 400, true, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classify_load_error(c.domain, c.code, c.network), c.reason)
            << g_quark_to_string(c.domain) << " " << c.code << " network " << c.network;
}

TEST(LoadFailure, AnErrorAnswerWithNothingToShowIsAFailedLoad) {
    const struct {
        unsigned status;
        bool showable;
        bool failed;
    } cases[] = {
        {502, false, true}, // a proxy's refusal of the tunnel, an empty 502
        {503, false, true},  {404, false, true},
        {400, false, true},  {502, true, false},  // the server's own error page is shown, as a browser does
        {404, true, false},  {200, false, false}, // a download
        {399, false, false}, {204, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failed_answer(c.status, c.showable), c.failed) << c.status << " showable " << c.showable;
}

TEST(LoadFailure, OurPageTakesOverOnlyTheAddressesTheWindowMayShow) {
    const orvane::web::TopLevelOrigins shown("https://app.orvane.example",
                                             "https://signin.example,http://127.0.0.1:8080");
    struct Case {
        const char* uri;
        FailedLoad outcome;
    };
    const Case cases[] = {
        {"https://app.orvane.example/home", FailedLoad::Recover},
        {"HTTPS://signin.example/a?b", FailedLoad::Recover},
        {"http://127.0.0.1:8080/", FailedLoad::Recover},
        // Any other web address: the window stays, nothing is tried again.
        {"https://app.orvane.example.evil/", FailedLoad::Stay},
        {"https://elsewhere.example/page", FailedLoad::Stay},
        {"http://app.orvane.example/home", FailedLoad::Stay},   // another scheme is another origin
        {"https://app.orvane.example:8443/", FailedLoad::Stay}, // and another port
        {"http://127.0.0.1:8081/", FailedLoad::Stay},
        {"https://user@app.orvane.example.evil/", FailedLoad::Stay},
        // Our own pages and what is no web address are the engine's.
        {"orvane://localhost/offline.html", FailedLoad::LeaveToEngine},
        {"about:blank", FailedLoad::LeaveToEngine},
        {"file:///etc/passwd", FailedLoad::LeaveToEngine},
        {"data:text/html,x", FailedLoad::LeaveToEngine},
        {"javascript:alert(1)", FailedLoad::LeaveToEngine},
        {"", FailedLoad::LeaveToEngine},
        {"no scheme", FailedLoad::LeaveToEngine},
    };
    for (const auto& c : cases)
        EXPECT_EQ(after_failed_load(c.uri, shown), c.outcome) << c.uri;
}

TEST(LoadFailure, OnlyGetIsEverRepeatedByTheShell) {
    for (const char* method : {"GET", "get", ""})
        EXPECT_TRUE(repeatable(method)) << method;
    for (const char* method : {"POST", "PUT", "PATCH", "DELETE", "post", "GETX"})
        EXPECT_FALSE(repeatable(method)) << method;
}

TEST(OfflinePageAddress, CarriesTheReasonAndTheFailedAddressIntact) {
    for (Reason reason : {Reason::Offline, Reason::Unreachable, Reason::Insecure, Reason::Crashed}) {
        for (std::string_view failed :
             {"https://app.orvane.example/home", "https://app.orvane.example/a b?x=1&reason=crashed&url=z#frag",
              "https://app.orvane.example/%C3%A9t%C3%A9"}) {
            for (bool form : {false, true}) {
                std::string uri = offline_page_uri({reason, std::string(failed), form});
                EXPECT_EQ(uri.rfind("orvane://localhost/offline.html?reason=", 0), 0u) << uri;
                EXPECT_EQ(uri.find_first_of(" #", 0), std::string::npos) << uri; // all escaped
                auto page = parse_offline_page_uri(uri);
                ASSERT_TRUE(page) << uri;
                EXPECT_EQ(page->reason, reason);
                EXPECT_EQ(page->failed_uri, failed);
                EXPECT_EQ(page->form, form) << uri;
            }
        }
    }
    EXPECT_EQ(offline_page_uri({Reason::Insecure, "https://x/"}),
              "orvane://localhost/offline.html?reason=insecure&url=https%3A%2F%2Fx%2F");
    EXPECT_EQ(offline_page_uri({Reason::Crashed, "https://x/sent", true}),
              "orvane://localhost/offline.html?reason=crashed&form=1&url=https%3A%2F%2Fx%2Fsent");
    for (const char* other :
         {"orvane://localhost/index.html", "orvane://localhost/offline.html",
          "orvane://localhost/offline.html?reason=bogus&url=https%3A%2F%2Fx%2F",
          "orvane://localhost/offline.html?reason=offline", "https://x/offline.html?reason=offline&url=y"})
        EXPECT_FALSE(parse_offline_page_uri(other)) << other;
}

TEST(RetrySchedule, DoublesFromTwoToSixtySecondsAndStartsAgainAfterSuccess) {
    RetrySchedule schedule;
    Clock::time_point t{};
    std::vector<long> delays;
    for (int i = 0; i < 8; ++i)
        delays.push_back(schedule.after_failure(t += seconds(100)).count());
    EXPECT_EQ(delays, (std::vector<long>{2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
    schedule.reset();
    EXPECT_EQ(schedule.after_failure(t += seconds(1)), milliseconds(2000));
    EXPECT_EQ(schedule.after_failure(t += seconds(1)), milliseconds(4000));
}

TEST(RetrySchedule, NetworkComingBackBringsTheAttemptForwardButNeverWithinTwoSeconds) {
    RetrySchedule schedule;
    Clock::time_point t{};
    EXPECT_EQ(schedule.after_network_up(t), milliseconds(0)); // nothing failed yet
    for (int i = 0; i < 5; ++i)
        schedule.after_failure(t);
    // Long into a 32 s wait: at once.
    EXPECT_EQ(schedule.after_network_up(t + seconds(10)), milliseconds(0));
    EXPECT_EQ(schedule.after_network_up(t + milliseconds(2000)), milliseconds(0));
    // Right after the failure: not before 2 s have passed.
    EXPECT_EQ(schedule.after_network_up(t + milliseconds(500)), milliseconds(1500));
    EXPECT_EQ(schedule.after_network_up(t), milliseconds(2000));
    // The wait it brought forward does not shorten the backoff after it.
    EXPECT_EQ(schedule.after_failure(t + seconds(3)), milliseconds(60000));
}

TEST(CrashCounter, TripsAtTheThirdCrashAndStaysTrippedUntilAPageHasSettled) {
    CrashCounter counter;
    std::vector<bool> trips;
    for (int i = 0; i < 5; ++i)
        trips.push_back(counter.record());
    EXPECT_EQ(trips, (std::vector<bool>{false, false, true, true, true}));
    EXPECT_EQ(counter.count(), 5);
    // Only a page that stayed up for a minute starts the count afresh.
    counter.reset();
    EXPECT_FALSE(counter.past_limit());
    EXPECT_FALSE(counter.record());
    EXPECT_EQ(kSettled, seconds(60));
}

TEST(CrashResponse, NeverLoopsAndNeverSendsAFormAgain) {
    using R = CrashResponse;
    struct Case {
        bool past_limit, offline_page_shown, repeatable;
        R response;
    };
    const Case cases[] = {
        // A page loaded by GET is reloaded until the limit, then our page.
        {false, false, true, R::Reload},
        {true, false, true, R::ShowPage},
        // The answer to a form is never reloaded: our page, which offers it.
        {false, false, false, R::ShowPage},
        {true, false, false, R::ShowPage},
        // Our own page is reloaded once or twice, then left to the timer.
        {false, true, true, R::Reload},
        {true, true, true, R::AwaitRetry},
        {true, true, false, R::AwaitRetry},
    };
    for (const auto& c : cases)
        EXPECT_EQ(respond_to_crash({c.past_limit, c.offline_page_shown, c.repeatable}), c.response)
            << "past limit " << c.past_limit << ", our page " << c.offline_page_shown << ", GET " << c.repeatable;
}

TEST(OfflinePageAsset, IsServedWithTheLocalPagesPolicyAndKnowsTheLiveOrigin) {
    const auto& deployment = orvane::config::deployment();
    orvane::web::AppScheme scheme(orvane::web::embedded_assets(), orvane::config::compose_csp(deployment),
                                  [] { return std::uint64_t{4242}; });
    auto response =
        scheme.respond(offline_page_uri({Reason::Insecure, std::string(deployment.production_origin) + "/home"}));
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(*response.header("Content-Type"), "text/html");
    std::string body(response.body.begin(), response.body.end());
    EXPECT_NE(body.find("<button id=\"retry\" class=\"retry\" type=\"button\">Retry</button>"), std::string::npos);
    EXPECT_NE(body.find("The connection is not secure"), std::string::npos);
    EXPECT_NE(body.find("var origin = \"" + std::string(deployment.production_origin) + "\""), std::string::npos);
    EXPECT_EQ(body.find("%ORVANE_"), std::string::npos); // replaced at build time
    EXPECT_NE(body.find("<style nonce=\"4242\">"), std::string::npos);

    // The same composition as the splash page: the configured policy, the
    // style nonce, and a script source that admits only the page's own
    // inline script by its hash.
    const std::string csp = *response.header("Content-Security-Policy");
    EXPECT_NE(csp.find("'nonce-4242'"), std::string::npos) << csp;
    std::smatch script_src;
    ASSERT_TRUE(std::regex_search(csp, script_src, std::regex("script-src ([^;]*)"))) << csp;
    EXPECT_TRUE(std::regex_match(script_src[1].str(), std::regex("'self' 'sha256-[A-Za-z0-9+/]{43}='"))) << csp;
    EXPECT_NE(csp.find("default-src 'self' " + std::string(deployment.production_origin)), std::string::npos) << csp;
}
