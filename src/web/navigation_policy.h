#pragma once

// Where a navigation of the main window goes: on in the window, out to the
// desktop's browser, or nowhere. Pure logic; the window's glue reads the
// engine's navigation actions and responses into these records.

#include <string>
#include <string_view>
#include <vector>

namespace orvane::web {

// The origins the main window's main frame may show: the live site's, the
// shell's own pages' and the build's extra sign-in origins. Nothing else is
// ever shown at the top level of the window.
class TopLevelOrigins {
  public:
    // `signin_origins`: origins separated by commas, as the build writes them.
    TopLevelOrigins(std::string_view production_origin, std::string_view signin_origins);

    // Whether a document at this address may be the window's top level. A
    // blob: address counts as the origin it was made in.
    bool allows(std::string_view uri) const;
    const std::vector<std::string>& origins() const { return origins_; }

  private:
    std::vector<std::string> origins_;
};

struct NavigationRequest {
    std::string target_uri;
    // A new window asked for: a target="_blank" link, window.open, a ctrl-,
    // shift- or middle-click on a link.
    bool new_window = false;
    // The user clicked a link (not a script, a form or a redirect), as the
    // engine says; the click may have been in a frame.
    bool user_link_click = false;
    // The engine marks the navigation as the user's, and the user's press
    // went to the window's top-level document, of an origin the window may
    // show, by that document's own word: not to a frame.
    bool user_in_top = false;
    // The engine says the navigation is the main frame's own, as it does for
    // a redirect of the main frame's document. Otherwise it may be a frame's.
    bool main_frame = false;
};

enum class NavigationDecision { Proceed, OpenInBrowser, Ignore };

// The schemes the desktop's browser is handed for a clicked link or a new
// window: http, https, mailto and tel.
bool opens_in_browser(std::string_view uri);

// New windows never open inside the shell: one the user asked for in the
// window's top-level document goes to the browser when its address may be
// handed over, anything else nowhere. A link the user clicks there to an
// origin the window may not show goes to the browser too; clicked in a frame,
// it navigates that frame. A navigation known to be the main frame's (a
// redirect) to such an origin goes to the browser only when the user started
// it in the top-level document and it is http or https, and nowhere
// otherwise. The rest proceeds here, frames' navigations among them;
// decide_top_level_response judges the main frame's before anything of it is
// shown.
NavigationDecision decide_navigation(const NavigationRequest& request, const TopLevelOrigins& origins);

// Whether a navigation that proceeds here may still go to the browser, once
// decide_top_level_response finds it is the main frame's: the user started it
// in the top-level document, to a web address of an origin the window may not
// show.
bool may_go_to_browser(const NavigationRequest& request, const TopLevelOrigins& origins);

// The main frame's document has arrived from `uri` (after any redirects):
// shown when its origin is allowed, else handed to the browser when it is
// http or https and `user_started` (may_go_to_browser held for the
// navigation that brought it), else dropped. The window stays on the page it
// showed.
NavigationDecision decide_top_level_response(std::string_view uri, const TopLevelOrigins& origins, bool user_started);

} // namespace orvane::web
