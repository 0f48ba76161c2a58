/*
 * Answers platform, arch and version queries with one field of the gathered facts. facts() waits
 * for the gathering to finish, so an early query blocks in handle.
 */
#include "services/os/os_service.h"

#include "core/app.h"

namespace orvane::services {

bool OsService::handle(App& app, Invocation& call) {
    const std::string* value = nullptr;
    if (call.command == "platform")
        value = &facts().platform;
    else if (call.command == "arch")
        value = &facts().arch;
    else if (call.command == "version")
        value = &facts().version;
    else
        return false;
    // The lambda keeps its own copy of the text.
    app.spawn_call(std::move(call), [text = *value](Invocation& call) mutable { call.resolve(Json(text)); });
    return true;
}

} // namespace orvane::services
