#pragma once

// Where a navigation of the main window goes: on in the window, out to the
// desktop's browser, or nowhere. Pure logic; the window's glue reads the
// engine's navigation action into a NavigationRequest.

#include <string>
#include <string_view>

namespace orvane::web {

struct NavigationRequest {
    std::string current_uri; // the page the window shows now
    std::string target_uri;
    // A new window asked for: a target="_blank" link, window.open, a ctrl-,
    // shift- or middle-click on a link.
    bool new_window = false;
    // The user clicked a link (not a script, a form or a redirect).
    bool user_link_click = false;
};

enum class NavigationDecision { Proceed, OpenInBrowser, Ignore };

// The schemes the desktop's browser is handed: http, https, mailto and tel.
bool opens_in_browser(std::string_view uri);

// New windows never open inside the shell: an allowed link goes to the
// browser, anything else nowhere. A link the user clicks to an origin other
// than the page's own, the live site's and the shell's own pages leaves the
// site, so it goes to the browser too. Everything else (scripts, forms,
// redirects, which sign-in flows need) proceeds; the bridge is injected by
// origin, so a page of another origin reached that way gets none of it.
NavigationDecision decide_navigation(const NavigationRequest& request, std::string_view production_origin);

} // namespace orvane::web
