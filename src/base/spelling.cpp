/*
 * Reduces locale names to spell-checker codes in a single pass that keeps the order of preference,
 * so each name is judged only against the codes already kept.
 */
#include "base/spelling.h"

#include <algorithm>

namespace orvane::spelling {

namespace {

// "de_DE.UTF-8@euro" -> "de_DE"
std::string code_of(std::string_view name) {
    // With neither mark present the search gives npos, and substr then keeps the whole name.
    return std::string(name.substr(0, name.find_first_of(".@")));
}

bool plausible(std::string_view code) {
    if (code.empty() || code == "C" || code == "POSIX")
        return false;
    return std::all_of(code.begin(), code.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

std::string_view language_part(std::string_view code) {
    return code.substr(0, code.find_first_of("_-"));
}

} // namespace

std::vector<std::string> languages(const std::vector<std::string>& language_names) {
    std::vector<std::string> out;
    for (const auto& name : language_names) {
        std::string code = code_of(name);
        if (!plausible(code) || std::find(out.begin(), out.end(), code) != out.end())
            continue;
        bool bare = language_part(code).size() == code.size();
        // Only earlier codes count: after "de_DE" a bare "de" is dropped, but "de" followed by
        // "de_DE" keeps both.
        if (bare && std::any_of(out.begin(), out.end(),
                                [&](const std::string& earlier) { return language_part(earlier) == code; }))
            continue;
        out.push_back(std::move(code));
    }
    if (out.empty())
        out.emplace_back(kFallbackLanguage);
    return out;
}

} // namespace orvane::spelling
