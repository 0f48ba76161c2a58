// The shell's own page commands: the four credential and build-fact
// commands of the vault. The build facts answer at once; the keychain
// commands run off the main loop, one after another in the order they came,
// so that a keychain that waits (an unlock prompt on a locked collection)
// never freezes the window or the tray, and two calls for one entry keep
// their order.

#include "lib/setup.h"

#include "base/worker_pool.h"
#include "vault/credentials.h"
#include "vault/keychain.h"

namespace orvane {

namespace {

// One thread: the keychain sees the calls in the order the pages made them.
WorkerPool& keychain_queue() {
    static WorkerPool* queue = new WorkerPool(1); // lives until the process ends
    return *queue;
}

} // namespace

bool handle_own_command(App& app, Invocation& call) {
    // The client holds no state; entries are opened per call.
    static const std::unique_ptr<vault::Keychain> keychain = vault::make_secret_service_keychain();
    const auto& context = app.context();
    if (!vault::is_credential_command(call.command))
        return false;
    if (!vault::uses_keychain(call.command))
        return vault::handle_credential_command(*keychain, context.config.identifier, context.config.version, call);
    // A call that cannot be queued any more (the exit has begun) is answered
    // as ended when it is dropped.
    keychain_queue().post([&context, call = std::move(call)]() mutable {
        vault::handle_credential_command(*keychain, context.config.identifier, context.config.version, call);
    });
    return true;
}

} // namespace orvane
