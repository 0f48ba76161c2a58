/*
 * Turns failed loads and ended web processes into decisions, without calling the view. A load
 * error becomes a Reason, offline_page_uri packs it with the failed address into the query of the
 * local page, and parse_offline_page_uri reads both back, so that address carries the state from
 * one load to the next. RetrySchedule and CrashCounter keep the backoff and the count between
 * failures; the caller passes in the time and resets them.
 */
#include "web/recovery_policy.h"

#include "base/glib_ptr.h"
#include "web/app_scheme.h"

#include <gio/gio.h>

#include <algorithm>
#include <array>

namespace orvane::web::recovery {

namespace {

// Read in both directions: reason_name writes these names into the offline page's address and
// reason_from_name looks them up again. A new Reason needs a row here and a larger array size, or
// it goes out as "unreachable".
constexpr std::array<std::pair<Reason, std::string_view>, 4> kReasonNames{{
    {Reason::Offline, "offline"},
    {Reason::Unreachable, "unreachable"},
    {Reason::Insecure, "insecure"},
    {Reason::Crashed, "crashed"},
}};

// WebKit's own error domains, by their registered names.
constexpr std::string_view kWebKitNetworkDomain = "WebKitNetworkError";
constexpr int kWebKitNetworkTransport = 300;
constexpr int kWebKitNetworkFailed = 399;

constexpr std::string_view kPagePath = "/offline.html";

// Failures where the server or a proxy on the way answered, so the network
// itself works whatever the monitor says.
bool answered(GQuark domain, int code) {
    if (domain != G_IO_ERROR)
        return false;
    switch (code) {
    case G_IO_ERROR_CONNECTION_REFUSED:
    case G_IO_ERROR_CONNECTION_CLOSED:
    case G_IO_ERROR_PROXY_FAILED:
    case G_IO_ERROR_PROXY_AUTH_FAILED:
    case G_IO_ERROR_PROXY_NEED_AUTH:
    case G_IO_ERROR_PROXY_NOT_ALLOWED: return true;
    default: return false;
    }
}

std::string query_value(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        auto end = query.find('&');
        auto pair = query.substr(0, end);
        // The name must be followed at once by an equals sign, so "url" does not match "urls=x".
        // The first match wins, and a value that cannot be unescaped counts as empty.
        if (pair.size() > name.size() && pair.substr(0, name.size()) == name && pair[name.size()] == '=') {
            std::string raw(pair.substr(name.size() + 1));
            GCharPtr text(g_uri_unescape_string(raw.c_str(), nullptr));
            return text ? text.get() : "";
        }
        if (end == std::string_view::npos)
            break;
        query.remove_prefix(end + 1);
    }
    return {};
}

} // namespace

std::string_view reason_name(Reason reason) {
    for (const auto& [value, name] : kReasonNames)
        if (value == reason)
            return name;
    return "unreachable";
}

std::optional<Reason> reason_from_name(std::string_view name) {
    for (const auto& [value, known] : kReasonNames)
        if (known == name)
            return value;
    return std::nullopt;
}

std::optional<Reason> classify_load_error(GQuark domain, int code, bool network_available) {
    std::string_view name = domain ? g_quark_to_string(domain) : "";
    // This domain's name also starts with "WebKit", so it has to be tested before the prefix
    // below. Its two accepted codes fall through to the network check at the end.
    if (name == kWebKitNetworkDomain) {
        // Cancelled, an unknown scheme or a missing file are not the
        // connection's fault.
        if (code != kWebKitNetworkTransport && code != kWebKitNetworkFailed)
            return std::nullopt;
    } else if (name.substr(0, 6) == "WebKit") {
        // Policy (a load turned into a download), plug-in, media and
        // download errors.
        return std::nullopt;
    }
    if (domain == G_IO_ERROR && code == G_IO_ERROR_CANCELLED)
        return std::nullopt;
    if (domain == G_TLS_ERROR)
        return Reason::Insecure;
    // An answer outranks the monitor: a refused connection gives Unreachable even while
    // network_available is false.
    if (answered(domain, code) || network_available)
        return Reason::Unreachable;
    return Reason::Offline;
}

bool failed_answer(unsigned status, bool showable) {
    return status >= 400 && !showable;
}

FailedLoad after_failed_load(std::string_view uri, const web::TopLevelOrigins& origins) {
    GCharPtr scheme(g_uri_parse_scheme(std::string(uri).c_str()));
    if (!scheme || (g_ascii_strcasecmp(scheme.get(), "http") != 0 && g_ascii_strcasecmp(scheme.get(), "https") != 0))
        return FailedLoad::LeaveToEngine;
    return origins.allows(uri) ? FailedLoad::Recover : FailedLoad::Stay;
}

bool repeatable(std::string_view http_method) {
    // A request the engine reports without a method is a plain load.
    return http_method.empty() || g_ascii_strcasecmp(std::string(http_method).c_str(), "GET") == 0;
}

std::string offline_page_uri(const OfflinePage& page) {
    // No reserved character is let through, so "a&b" is written "a%26b" and the failed address
    // cannot end the url value early or start a fragment.
    GCharPtr escaped(g_uri_escape_string(page.failed_uri.c_str(), nullptr, FALSE));
    return std::string(web::kAppOrigin) + std::string(kPagePath) + "?reason=" + std::string(reason_name(page.reason)) +
           (page.form ? "&form=1" : "") + "&url=" + escaped.get();
}

std::optional<OfflinePage> parse_offline_page_uri(std::string_view uri) {
    std::string prefix = std::string(web::kAppOrigin) + std::string(kPagePath) + "?";
    if (uri.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    std::string_view query = uri.substr(prefix.size());
    query = query.substr(0, query.find('#'));
    auto reason = reason_from_name(query_value(query, "reason"));
    std::string failed = query_value(query, "url");
    if (!reason || failed.empty())
        return std::nullopt;
    return OfflinePage{*reason, std::move(failed), query_value(query, "form") == "1"};
}

milliseconds RetrySchedule::after_failure(Clock::time_point now) {
    milliseconds delay = next_;
    // The delay returned is the one from before this doubling: 2, 4, 8, 16 and 32 s, then 60 s,
    // since 64 is cut to kLongest.
    next_ = std::min(next_ * 2, kLongest);
    last_failure_ = now;
    return delay;
}

milliseconds RetrySchedule::after_network_up(Clock::time_point now) const {
    if (!last_failure_)
        return milliseconds(0);
    auto since = std::chrono::duration_cast<milliseconds>(now - *last_failure_);
    // A network back 500 ms after the failure waits another 1500 ms; one back after 5 s waits 0.
    // The backoff in next_ stays as it was.
    return since >= kFirst ? milliseconds(0) : kFirst - since;
}

void RetrySchedule::reset() {
    next_ = kFirst;
    last_failure_.reset();
}

bool CrashCounter::record() {
    ++count_;
    return past_limit();
}

CrashResponse respond_to_crash(const CrashSituation& situation) {
    // Tested first, so the form flag has no say over our own page. The third crash in a row of a
    // live page shows the offline page; if that crashes too, the window waits for the timer.
    if (situation.offline_page_shown)
        return situation.past_limit ? CrashResponse::AwaitRetry : CrashResponse::Reload;
    if (!situation.repeatable || situation.past_limit)
        return CrashResponse::ShowPage;
    return CrashResponse::Reload;
}

} // namespace orvane::web::recovery
