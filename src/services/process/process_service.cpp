/*
 * Handles exit and restart by storing the call unanswered and then asking the app to end. The call
 * is stored first, so it is already held when the exit procedure is requested.
 */
#include "services/process/process_service.h"

#include "core/app.h"
#include "core/args.h"

#include <cstdint>

namespace orvane::services {

void ProcessService::hold(Invocation& call) {
    // Guards held_, so that calls arriving on different threads can be stored.
    std::lock_guard lock(mutex_);
    held_.push_back(std::move(call));
}

bool ProcessService::handle(App& app, Invocation& call) {
    if (call.command == "exit") {
        auto code = args::required<std::int32_t>(call, "code");
        // A missing or invalid code is answered and ends nothing. The result is still true, since
        // the command was recognised.
        if (!code) {
            call.reject(code.error().message);
            return true;
        }
        hold(call);
        app.request_exit(*code);
        return true;
    }
    if (call.command == "restart") {
        hold(call);
        app.request_restart();
        return true;
    }
    return false;
}

} // namespace orvane::services
