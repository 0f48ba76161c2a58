#pragma once

// The one way the shell puts its scripts into pages: a user script of the
// view's content manager, in the page's own script world or in a world of
// the shell's own that page scripts cannot reach, for the top-level
// document or every frame, at the start of the document, optionally only
// at the addresses of one origin.

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace orvane::web {

enum class Frames { Top, All };

struct UserScript {
    std::string_view source;
    Frames frames = Frames::Top;
    // A world of the shell's own by name; empty: the page's own world.
    std::string_view world;
    // Only documents at addresses of this origin (the engine's allow-list
    // cannot name a port, so the script itself still checks the document's
    // own origin); empty: every document.
    std::string_view origin;
};

void add_user_script(WebKitUserContentManager* manager, const UserScript& script);

// A page script for the top-level documents of one origin only, before their
// own scripts: the engine's allow-list keeps it to the origin's addresses,
// and the script runs only where the document's own origin (self.origin, not
// its address) is that one, so a sandboxed document of the origin, whose
// origin is opaque, gets nothing.
void add_page_script(WebKitUserContentManager* manager, std::string_view source, std::string_view origin);

// `script` with the first `placeholder` in it replaced by `value` written as
// a JavaScript string.
std::string with_value(std::string_view script, std::string_view placeholder, std::string_view value);

} // namespace orvane::web
