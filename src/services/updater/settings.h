#pragma once

// The updater's configuration section, read once at start.

#include "core/invocation.h"
#include "services/updater/url.h"

#include <string>
#include <vector>

namespace orvane::updater {

struct Settings {
    std::vector<Url> endpoints;
    std::string pubkey; // Base64 of a whole public key file; decoded only when a download verifies
    bool dangerous_insecure_transport_protocol = false;
    bool dangerous_accept_invalid_certs = false;
    bool dangerous_accept_invalid_hostnames = false;
};

// Fails with the decoding error; null stands for an absent section.
Result<Settings> decode_settings(const Json* section);

} // namespace orvane::updater
