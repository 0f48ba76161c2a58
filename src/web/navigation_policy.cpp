/*
 * Sorts navigations into going on, going to the desktop's browser or being dropped, by looking up
 * the target's origin in a list filled once by the constructor. A request is judged by
 * decide_navigation() first; the address that finally answers is judged again by
 * decide_top_level_response(), since redirects may have changed it.
 */
#include "web/navigation_policy.h"

#include "web/app_scheme.h"
#include "web/page_origin.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace orvane::web {

namespace {

// Lowers only the first n characters, enough to compare a scheme in any letter case; a shorter uri
// is taken whole.
std::string lower_head(std::string_view uri, std::size_t n) {
    std::string head(uri.substr(0, n));
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    return head;
}

bool is_web(std::string_view uri) {
    std::string head = lower_head(uri, 8);
    return head.starts_with("http:") || head.starts_with("https:");
}

// Narrower than opens_in_browser(): a refused mailto: or tel: target is ignored even when the user
// started it.
NavigationDecision refuse(std::string_view uri, bool user_started) {
    return user_started && is_web(uri) ? NavigationDecision::OpenInBrowser : NavigationDecision::Ignore;
}

} // namespace

TopLevelOrigins::TopLevelOrigins(std::string_view production_origin, std::string_view signin_origins) {
    origins_.push_back(std::string(kAppOrigin));
    if (auto live = origin_of(production_origin); !live.empty())
        origins_.push_back(live);
    // Without a comma, substr() takes the whole rest and the view is emptied, which ends the loop.
    // An entry that yields no origin is skipped.
    while (!signin_origins.empty()) {
        auto comma = signin_origins.find(',');
        auto entry = signin_origins.substr(0, comma);
        if (auto origin = origin_of(entry); !origin.empty())
            origins_.push_back(origin);
        signin_origins = comma == std::string_view::npos ? std::string_view() : signin_origins.substr(comma + 1);
    }
}

bool TopLevelOrigins::allows(std::string_view uri) const {
    if (lower_head(uri, 5) == "blob:")
        uri.remove_prefix(5);
    std::string origin = origin_of(uri);
    return !origin.empty() && std::find(origins_.begin(), origins_.end(), origin) != origins_.end();
}

bool opens_in_browser(std::string_view uri) {
    static constexpr std::array<std::string_view, 4> kSchemes = {"http:", "https:", "mailto:", "tel:"};
    std::string head = lower_head(uri, 7);
    return std::any_of(kSchemes.begin(), kSchemes.end(),
                       [&](std::string_view scheme) { return head.starts_with(scheme); });
}

NavigationDecision decide_navigation(const NavigationRequest& request, const TopLevelOrigins& origins) {
    const std::string& target = request.target_uri;
    if (request.new_window)
        return request.user_in_top && opens_in_browser(target) ? NavigationDecision::OpenInBrowser
                                                               : NavigationDecision::Ignore;
    // Must come before the main-frame test: a clicked mailto: link goes out here, while refuse()
    // would ignore it.
    if (request.user_link_click && request.user_in_top && opens_in_browser(target) && !origins.allows(target))
        return NavigationDecision::OpenInBrowser;
    if (request.main_frame && !origins.allows(target))
        return refuse(target, request.user_in_top);
    return NavigationDecision::Proceed;
}

bool may_go_to_browser(const NavigationRequest& request, const TopLevelOrigins& origins) {
    return !request.new_window && request.user_in_top && is_web(request.target_uri) &&
           !origins.allows(request.target_uri);
}

NavigationDecision decide_top_level_response(std::string_view uri, const TopLevelOrigins& origins, bool user_started) {
    return origins.allows(uri) ? NavigationDecision::Proceed : refuse(uri, user_started);
}

} // namespace orvane::web
