// Deployment values, compiled in from the build settings. This file is built
// once per variant (shipped and loopback test builds).

#include "core/build_version.h"
#include "core/config.h"

#ifndef ORVANE_APP_IDENTIFIER
#error "deployment values come from the build settings"
#endif
#ifndef ORVANE_SIGNIN_ORIGINS
#define ORVANE_SIGNIN_ORIGINS ""
#endif

namespace orvane::config {

const Deployment& deployment() {
    static const Deployment values{
        ORVANE_APP_IDENTIFIER,
        ORVANE_PRODUCTION_ORIGIN,
        ORVANE_STORAGE_ORIGIN,
        ORVANE_API_ORIGIN,
        ORVANE_DOMAIN,
        ORVANE_UPDATER_PUBKEY,
        ORVANE_UPDATER_INSECURE_TRANSPORT != 0,
        ORVANE_MOCK_CAPTURE_DEVICES != 0,
        ORVANE_SIGNIN_ORIGINS,
    };
    return values;
}

namespace {

// Kept whole in the binary, where an update to this program finds it.
[[gnu::used]] const char kVersionMarker[] = ORVANE_VERSION_MARKER_PREFIX ORVANE_VERSION;

} // namespace

std::string_view build_version() {
    return std::string_view(kVersionMarker).substr(kVersionMarkerPrefix.size());
}

} // namespace orvane::config
