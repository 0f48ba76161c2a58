#include "web/context_menu.h"

namespace orvane::web::context_menu {

bool keeps(WebKitContextMenuAction action, const Target& target) {
    switch (action) {
    // Editing.
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    // Links and images.
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    // Media in the page.
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PAUSE:
    case WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE:
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS:
    case WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_LOOP:
    case WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN:
    // The page.
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION: return true;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT: return target.developer_extras;
    // Everything else opens a window inside the shell (new windows, "Open
    // Link", which navigates the app away), moves through the history of an
    // app that has no browser controls, or is the toolkit's own text
    // styling; the engine's later additions are left out until looked at.
    default: return false;
    }
}

std::vector<Entry> arrange(std::span<const WebKitContextMenuAction> stock, const Target& target) {
    std::vector<Entry> out;
    bool last_was_separator = true; // none at the start
    auto separator = [&](const Entry& entry) {
        auto* index = std::get_if<std::size_t>(&entry);
        return index && stock[*index] == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
    };
    for (std::size_t i = 0; i < stock.size(); ++i) {
        WebKitContextMenuAction action = stock[i];
        if (action == WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK && target.link_opens_in_browser) {
            out.emplace_back(OpenInBrowser{});
            last_was_separator = false;
            continue;
        }
        if (!keeps(action, target))
            continue;
        bool is_separator = action == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
        if (is_separator && last_was_separator)
            continue;
        out.emplace_back(i);
        last_was_separator = is_separator;
    }
    while (!out.empty() && separator(out.back()))
        out.pop_back();
    return out;
}

} // namespace orvane::web::context_menu
