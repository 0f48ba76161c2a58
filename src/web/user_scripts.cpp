/*
 * Builds user scripts for a content manager and fills values into their source. add_page_script
 * wraps a source in an origin check and hands it to add_user_script, which makes the engine's
 * object; values enter the text through script_string, so they arrive as quoted literals.
 */
#include "web/user_scripts.h"

#include "web/page_origin.h"

#include <nlohmann/json.hpp>

namespace orvane::web {

namespace {

std::string script_string(std::string_view value) {
    return nlohmann::json(std::string(value)).dump();
}

} // namespace

void add_user_script(WebKitUserContentManager* manager, const UserScript& script) {
    std::string source(script.source);
    std::string pattern = script.origin.empty() ? std::string() : user_script_pattern(script.origin);
    const char* allow[] = {pattern.c_str(), nullptr};
    const char* const* allow_list = script.origin.empty() ? nullptr : allow;
    auto frames =
        script.frames == Frames::Top ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
    WebKitUserScript* made =
        script.world.empty()
            ? webkit_user_script_new(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list,
                                     nullptr)
            : webkit_user_script_new_for_world(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                               std::string(script.world).c_str(), allow_list, nullptr);
    webkit_user_content_manager_add_script(manager, made);
    // The manager holds a reference of its own, so the one from creation is dropped here.
    webkit_user_script_unref(made);
}

void add_page_script(WebKitUserContentManager* manager, std::string_view source, std::string_view origin) {
    // The line break before the closing brace keeps a line comment at the end of source from
    // swallowing the brace.
    std::string text = "if (self.origin === " + script_string(origin) + ") {\n" + std::string(source) + "\n}\n";
    add_user_script(manager, {.source = text, .frames = Frames::Top, .origin = origin});
}

std::string with_value(std::string_view script, std::string_view placeholder, std::string_view value) {
    std::string out(script);
    // The replacement brings its own quotes, so the placeholder stands bare in the script. A
    // script without the placeholder comes back unchanged.
    if (auto at = out.find(placeholder); at != std::string::npos)
        out.replace(at, placeholder.size(), script_string(value));
    return out;
}

} // namespace orvane::web
