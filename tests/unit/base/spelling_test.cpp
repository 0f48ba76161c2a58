// The spell checker's languages from the locale's language names.

#include "base/spelling.h"

#include <gtest/gtest.h>

using orvane::spelling::languages;
using Names = std::vector<std::string>;

TEST(Spelling, LanguagesFromTheLocale) {
    struct Case {
        Names names;
        Names expected;
    };
    const Case cases[] = {
        // What g_get_language_names gives for LANG=de_DE.UTF-8.
        {{"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"}, {"de_DE"}},
        // LANGUAGE=fr_CA:en_GB:en with LANG=fr_CA.UTF-8.
        {{"fr_CA", "fr", "en_GB", "en", "C"}, {"fr_CA", "en_GB"}},
        // A bare language before any regional one stays.
        {{"fr", "en_US", "C"}, {"fr", "en_US"}},
        {{"pt_BR.UTF-8@latin", "pt_BR", "pt", "C"}, {"pt_BR"}},
        {{"sr_RS@latin", "sr_RS", "sr@latin", "sr", "C"}, {"sr_RS"}},
        {{"en_US", "en_US", "en"}, {"en_US"}},
        // No language named: the product's own.
        {{"C"}, {"en_US"}},
        {{"POSIX", "C"}, {"en_US"}},
        {{"C.UTF-8", "C"}, {"en_US"}},
        {{}, {"en_US"}},
        // Text that is no language code is skipped.
        {{"../../etc/passwd", "de"}, {"de"}},
        {{"", ".UTF-8", "it_IT"}, {"it_IT"}},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& n : c.names)
            label += n + " ";
        EXPECT_EQ(languages(c.names), c.expected) << label;
    }
}
