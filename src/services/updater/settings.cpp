/*
 * Turns the deployment values into Settings: the origin joined to a fixed manifest path becomes
 * the one endpoint, and the key is copied undecoded.
 */
#include "services/updater/settings.h"

namespace orvane::updater {

Result<Settings> settings_for(const config::Deployment& deployment) {
    Settings out;
    out.endpoints.push_back(ORVANE_TRY(parse_url(std::string(deployment.production_origin) + "/desktop/latest.json")));
    out.pubkey = std::string(deployment.updater_pubkey);
    out.insecure_transport = deployment.updater_insecure_transport;
    // The scheme is left unchecked only when the deployment allows insecure transport.
    if (!out.insecure_transport) {
        for (const auto& endpoint : out.endpoints) {
            if (endpoint.scheme != "https")
                return make_error("The configured updater endpoint must use a secure protocol like `https`.");
        }
    }
    return out;
}

} // namespace orvane::updater
