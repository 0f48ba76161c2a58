#include "web/navigation_policy.h"

#include "web/app_scheme.h"
#include "web/page_origin.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace orvane::web {

bool opens_in_browser(std::string_view uri) {
    static constexpr std::array<std::string_view, 4> kSchemes = {"http:", "https:", "mailto:", "tel:"};
    std::string head(uri.substr(0, 7));
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    return std::any_of(kSchemes.begin(), kSchemes.end(),
                       [&](std::string_view scheme) { return head.starts_with(scheme); });
}

NavigationDecision decide_navigation(const NavigationRequest& request, std::string_view production_origin) {
    if (request.new_window)
        return opens_in_browser(request.target_uri) ? NavigationDecision::OpenInBrowser : NavigationDecision::Ignore;
    if (!request.user_link_click || !opens_in_browser(request.target_uri))
        return NavigationDecision::Proceed;
    std::string target = origin_of(request.target_uri);
    bool stays = !target.empty() &&
                 (target == origin_of(request.current_uri) || target == production_origin || target == kAppOrigin);
    return stays ? NavigationDecision::Proceed : NavigationDecision::OpenInBrowser;
}

} // namespace orvane::web
