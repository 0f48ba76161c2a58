#include "services/opener/opener_service.h"

#include "core/app.h"
#include "core/args.h"
#include "services/opener/opener.h"
#include "texts/page_scripts.h"

namespace orvane::services {

namespace {

Status open_url(const Invocation& call) {
    auto url = ORVANE_TRY(args::required<std::string>(call, "url"));
    auto with = ORVANE_TRY(args::optional<std::string>(call, "with"));
    // The scope lists come from the calling page's context, not from the arguments the page sent.
    return opener::open_url(url, std::move(with), call.caller.scope_allow, call.caller.scope_deny);
}

Status reveal_item_in_dir(const Invocation& call) {
    auto paths = ORVANE_TRY(args::required<std::vector<std::string>>(call, "paths"));
    return opener::reveal_items(paths);
}

} // namespace

std::string OpenerService::page_script() const {
    return std::string(embedded::opener_links_js);
}

bool OpenerService::handle(App& app, Invocation& call) {
    Status (*command)(const Invocation&) = nullptr;
    if (call.command == "open_url")
        command = open_url;
    else if (call.command == "reveal_item_in_dir")
        command = reveal_item_in_dir;
    else
        return false;
    // The call is moved away here, so the command has to be chosen before; an unknown name
    // returned above with the call untouched.
    app.spawn_call(std::move(call), [command](Invocation& call) mutable { call.settle(command(call)); });
    return true;
}

} // namespace orvane::services
