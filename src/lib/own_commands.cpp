// The shell's own page commands: the four credential and build-fact
// commands of the vault. The build facts answer at once; the keychain
// commands run off the main loop, one after another in the order they came,
// so that a keychain that waits (an unlock prompt on a locked collection)
// never freezes the window or the tray, and two calls for one entry keep
// their order. A load whose page has gone is dropped before it reaches the
// keychain, so the next page's calls do not wait behind it; saves and clears
// are the user's data and run, also at the exit (within its bound).

#include "lib/setup.h"

#include "base/logger.h"
#include "base/ordered_queue.h"
#include "vault/credentials.h"
#include "vault/keychain.h"

namespace orvane {

namespace {

// One thread, made with the first keychain call: the keychain sees the calls
// in the order the pages made them. Main thread only, as page calls are.
OrderedQueue* queue = nullptr; // lives until the process ends

OrderedQueue& keychain_queue() {
    if (!queue)
        queue = new OrderedQueue;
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
    const bool writes = vault::writes_keychain(call.command);
    std::string name = call.command;
    // A call that cannot be queued any more (the exit has begun) is answered
    // as ended when it is dropped.
    keychain_queue().post({std::move(name), writes ? OrderedQueue::AtExit::Finish : OrderedQueue::AtExit::Drop,
                           [&context, writes, call = std::move(call)]() mutable {
                               if (!writes && call.page_ended()) {
                                   call.forget();
                                   return;
                               }
                               vault::handle_credential_command(*keychain, context.config.identifier,
                                                                context.config.version, call);
                           }});
    return true;
}

void finish_own_commands(std::chrono::steady_clock::time_point deadline) {
    if (!queue)
        return; // no keychain call was made (a second instance, say)
    auto left = queue->finish(deadline);
    if (left.empty())
        return;
    std::string names;
    for (const auto& name : left)
        names += (names.empty() ? "" : ", ") + name;
    ORVANE_WARN(log::kShellTarget, "exiting before the keychain finished ", left.size(),
                left.size() == 1 ? " write: " : " writes: ", names);
}

} // namespace orvane
