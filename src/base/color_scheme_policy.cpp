/*
 * Reads the desktop's style from a portal variant or a settings string into a Scheme, then reduces
 * that to the toolkit's yes or no. Missing, mistyped or unknown input ends as NoPreference instead
 * of an error, and prefer_dark then falls back on the toolkit's default.
 */
#include "base/color_scheme_policy.h"

#include "base/glib_ptr.h"

namespace orvane::color_scheme {

namespace {

// A variant inside a variant, as Read answers, is looked into; a malformed
// answer is looked into only so deep.
Scheme read_portal_value(GVariant* value, int depth) {
    if (!value)
        return Scheme::NoPreference;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        // The outermost value has depth 0, so a number inside four variants is still read and one
        // inside five is not. This bounds the recursion.
        if (depth >= 4)
            return Scheme::NoPreference;
        GVariantPtr inner(g_variant_get_variant(value));
        return read_portal_value(inner.get(), depth + 1);
    }
    // g_variant_get_uint32 may only be called on a uint32, so the type is tested first.
    if (!g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
        return Scheme::NoPreference;
    switch (g_variant_get_uint32(value)) {
    case 1: return Scheme::Dark;
    case 2: return Scheme::Light;
    default: return Scheme::NoPreference;
    }
}

} // namespace

Scheme from_portal(GVariant* value) {
    return read_portal_value(value, 0);
}

Scheme from_desktop_setting(std::string_view value) {
    if (value == "prefer-dark")
        return Scheme::Dark;
    if (value == "prefer-light")
        return Scheme::Light;
    return Scheme::NoPreference;
}

bool prefer_dark(Scheme scheme, bool toolkit_default) {
    switch (scheme) {
    case Scheme::Dark: return true;
    case Scheme::Light: return false;
    case Scheme::NoPreference: break;
    }
    return toolkit_default;
}

std::string_view name(Scheme scheme) {
    switch (scheme) {
    case Scheme::Dark: return "dark";
    case Scheme::Light: return "light";
    case Scheme::NoPreference: break;
    }
    return "no preference";
}

} // namespace orvane::color_scheme
