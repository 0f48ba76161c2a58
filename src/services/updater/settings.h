#pragma once

// The updater's settings, made once at start from the deployment values.

#include "base/result.h"
#include "core/config.h"
#include "services/updater/url.h"

#include <string>
#include <vector>

namespace orvane::updater {

struct Settings {
    std::vector<Url> endpoints;
    std::string pubkey; // Base64 of a whole public key file; decoded only when a download verifies
    // Plain-HTTP endpoints and redirects: loopback test builds only.
    bool insecure_transport = false;
};

// The live origin's manifest address and the compiled-in key. Fails when the
// address does not parse, or is not https in a build that requires it.
Result<Settings> settings_for(const config::Deployment& deployment);

} // namespace orvane::updater
