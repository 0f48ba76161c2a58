/*
 * Stateless string helpers built on GLib's locale-independent functions and plain byte searches.
 */
#include "base/text.h"

#include "base/glib_ptr.h"

namespace orvane::text {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = g_ascii_tolower(c);
    return out;
}

std::string_view trim(std::string_view text, std::string_view chars) {
    auto begin = text.find_first_not_of(chars);
    if (begin == std::string_view::npos)
        return {};
    auto end = text.find_last_not_of(chars);
    // The result points into the caller's bytes, so it must not outlive them.
    return text.substr(begin, end - begin + 1);
}

std::string make_valid(std::string_view bytes) {
    GCharPtr valid(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
    return valid.get();
}

int hex_value(char c) {
    return g_ascii_xdigit_value(c);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // An empty pattern matches at every position, so the loop below would never end.
    if (from.empty())
        return text;
    // The search resumes after the inserted text: replacing "a" with "aa" ends instead of matching
    // its own output.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace orvane::text
