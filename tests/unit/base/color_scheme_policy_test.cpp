// The desktop's colour scheme as the settings portal and the desktop's own
// setting give it, and the toolkit's dark-theme preference made of it.

#include "base/color_scheme_policy.h"
#include "base/glib_ptr.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::color_scheme;

// The rows are written in GVariant's text form, which makes type and wrapping visible. Only an
// unsigned 32-bit 1 or 2 chooses a scheme: int32 1 has the right number but the wrong type. One or
// two variants around the value are looked through; six are too many and give no preference.
TEST(ColorSchemePolicy, PortalValuesTable) {
    struct Case {
        const char* label;
        const char* text; // GVariant text form; null for no value at all
        Scheme scheme;
    };
    const Case cases[] = {
        {"1 prefers dark", "uint32 1", Scheme::Dark},
        {"2 prefers light", "uint32 2", Scheme::Light},
        {"0 has no preference", "uint32 0", Scheme::NoPreference},
        {"an unknown value has none", "uint32 3", Scheme::NoPreference},
        {"ReadOne and SettingChanged: the value in a variant", "<uint32 1>", Scheme::Dark},
        {"Read: a variant in a variant", "<<uint32 2>>", Scheme::Light},
        {"another type", "int32 1", Scheme::NoPreference},
        {"a string", "'prefer-dark'", Scheme::NoPreference},
        {"too deep", "<<<<<<uint32 1>>>>>>", Scheme::NoPreference},
        {"no value", nullptr, Scheme::NoPreference},
    };
    for (const auto& c : cases) {
        GVariantPtr value(c.text ? g_variant_ref_sink(g_variant_parse(nullptr, c.text, nullptr, nullptr, nullptr))
                                 : nullptr);
        // Text that does not parse would give null, which reads as no preference, and a mistyped
        // row expecting just that would pass unnoticed. Only the row without text may have no
        // value.
        ASSERT_TRUE(!c.text || value) << c.label;
        EXPECT_EQ(from_portal(value.get()), c.scheme) << c.label;
    }
}

TEST(ColorSchemePolicy, DesktopSettingAndToolkitTable) {
    EXPECT_EQ(from_desktop_setting("prefer-dark"), Scheme::Dark);
    EXPECT_EQ(from_desktop_setting("prefer-light"), Scheme::Light);
    EXPECT_EQ(from_desktop_setting("default"), Scheme::NoPreference);
    EXPECT_EQ(from_desktop_setting(""), Scheme::NoPreference);

    // The toolkit's default decides only where the desktop has no preference: Dark gives true and
    // Light gives false with either default, while NoPreference hands the default through.
    struct Case {
        Scheme scheme;
        bool toolkit_default;
        bool dark;
    };
    const Case cases[] = {
        {Scheme::Dark, false, true},  {Scheme::Dark, true, true},           {Scheme::Light, false, false},
        {Scheme::Light, true, false}, {Scheme::NoPreference, false, false}, {Scheme::NoPreference, true, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(prefer_dark(c.scheme, c.toolkit_default), c.dark) << name(c.scheme) << " " << c.toolkit_default;
}
