#include "services/autostart/autostart_service.h"

#include "core/app.h"

namespace orvane::services {

Status AutostartService::setup(App& app) {
    // No launch arguments: the shell takes none.
    record_ = ORVANE_TRY(autostart::make_launch_record(app.context().package.name));
    return {};
}

bool AutostartService::handle(App& app, Invocation& call) {
    const std::string& command = call.command;
    if (command != "enable" && command != "disable" && command != "is_enabled")
        return false;
    if (!record_) {
        call.reject("the autostart service was not set up");
        return true;
    }
    // The directory is looked up at each call, so a changed HOME is honoured
    // the same way the file's existence is.
    app.spawn_call(std::move(call), [record = *record_](Invocation& call) mutable {
        auto directory = autostart::autostart_directory();
        if (!directory) {
            if (call.command == "is_enabled")
                call.resolve(Json(false));
            else
                call.reject(directory.error().message);
            return;
        }
        autostart::LaunchEntry entry(record, std::move(directory).value());
        if (call.command == "enable")
            call.settle(entry.enable());
        else if (call.command == "disable")
            call.settle(entry.disable());
        else
            call.resolve(Json(entry.is_enabled()));
    });
    return true;
}

} // namespace orvane::services
