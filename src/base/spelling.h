#pragma once

// The languages editable fields are spell-checked in: the user's own, from
// the locale. Pure logic.

#include <string>
#include <string_view>
#include <vector>

namespace orvane::spelling {

// The language the spell checker uses when the locale names none (C,
// POSIX): the language the product is written in.
inline constexpr std::string_view kFallbackLanguage = "en_US";

// The spell checker's language codes for the locale's language names, most
// preferred first (as g_get_language_names lists them: "de_DE.UTF-8",
// "de_DE", "de.UTF-8", "de", "C"): codeset and modifier dropped, C and POSIX
// skipped, each code once, and a bare language left out when a regional
// variant of it comes earlier. The fallback when nothing is left.
std::vector<std::string> languages(const std::vector<std::string>& language_names);

} // namespace orvane::spelling
