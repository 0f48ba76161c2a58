#include "services/notification/notification_service.h"

#include "base/logger.h"
#include "core/app.h"
#include "core/args.h"
#include "services/notification/notification.h"
#include "texts/page_scripts.h"

namespace orvane::services {

namespace {

constexpr std::string_view kTarget = "orvane::notification";

} // namespace

std::string NotificationService::page_script() const {
    return std::string(embedded::notification_routing_js);
}

bool NotificationService::handle(App& app, Invocation& call) {
    if (call.command == "notify") {
        // The product name is captured by value, so the job does not depend on the context when it
        // runs.
        app.spawn_call(std::move(call), [product = app.context().config.product_name](Invocation& call) mutable {
            auto raw = args::required<Json>(call, "options");
            if (!raw)
                return call.reject(raw.error().message);
            auto options = notification::decode_options(*raw);
            // The decoder's reason is wrapped with the argument and command names, which it does
            // not know itself.
            if (!options)
                return call.reject(args::invalid_args("options", call.command, options.error().message));
            auto desktop = notification::build(*options, notification::executable_name(), product);
            // The page's answer never depends on the notification server.
            call.resolve(Json(nullptr));
            // The call is already answered at this point, so a failure can only be logged.
            if (auto sent = notification::send(desktop); !sent)
                ORVANE_DEBUG(kTarget, "notification not shown: ", sent.error().message);
        });
        return true;
    }
    if (call.command == "request_permission") {
        app.spawn_call(std::move(call), [](Invocation& call) { call.resolve(Json("granted")); });
        return true;
    }
    if (call.command == "is_permission_granted") {
        app.spawn_call(std::move(call), [](Invocation& call) { call.resolve(Json(true)); });
        return true;
    }
    // The call has not been moved from on this path, so the caller still holds it intact.
    return false;
}

} // namespace orvane::services
