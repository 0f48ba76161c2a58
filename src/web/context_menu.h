#pragma once

// The page's context menu as an application offers it: editing (cut, copy,
// paste, select all, spelling suggestions), a link copied or opened in the
// desktop's browser, an image copied or saved, media controls and Reload;
// nothing that opens a window inside the shell, and the element inspector
// only where developer tools are on (never in a shipped build). Pure logic
// over the engine's stock actions; the glue rebuilds the menu from it.

#include <webkit2/webkit2.h>

#include <span>
#include <variant>
#include <vector>

namespace orvane::web::context_menu {

// The item the shell adds in place of the engine's "Open Link", which would
// open the link inside the window.
struct OpenInBrowser {};

// An entry of the arranged menu: the engine's item at this index of the
// stock menu, or the shell's own item.
using Entry = std::variant<std::size_t, OpenInBrowser>;

struct Target {
    // The menu is for a link that the desktop's browser may be handed
    // (http, https, mailto, tel).
    bool link_opens_in_browser = false;
    bool developer_extras = false;
};

// Whether a stock item stays in the menu.
bool keeps(WebKitContextMenuAction action, const Target& target);

// The menu from the stock one (its items' actions in order; a separator's is
// WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION): the kept items in their order, the
// shell's link item where "Open Link" was, and no separator at either end
// or next to another.
std::vector<Entry> arrange(std::span<const WebKitContextMenuAction> stock, const Target& target);

} // namespace orvane::web::context_menu
