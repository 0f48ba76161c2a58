// The shell's own page commands: the four credential and build-fact
// commands of the vault. They run on the UI thread, to completion.

#include "lib/setup.h"

#include "vault/credentials.h"
#include "vault/keychain.h"

namespace orvane {

bool handle_own_command(App& app, Invocation& call) {
    // The client holds no state; entries are opened per call.
    static const std::unique_ptr<vault::Keychain> keychain = vault::make_secret_service_keychain();
    const auto& context = app.context();
    return vault::handle_credential_command(*keychain, context.config.identifier, context.config.version, call);
}

} // namespace orvane
