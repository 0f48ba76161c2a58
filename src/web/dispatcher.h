#pragma once

// Native dispatch of a page call: invoke-key check, capability check for
// service commands, routing, and the answer through the call's responder.
// Free of WebKit, so unit tests drive it directly.

#include "shell/app.h"
#include "shell/service_registry.h"
#include "web/acl.h"
#include "web/invocation.h"
#include "web/ipc_request.h"

#include <functional>
#include <memory>
#include <string>

namespace orvane::web {

// The application's own commands; false when the name is unknown.
using CommandHandler = std::function<bool(App&, Invocation&)>;

// Where a call came from: the calling window and web view and the URL (or
// origin) of the calling page, as the engine reported it.
struct CallSite {
    std::string window_label;
    std::string webview_label;
    std::string origin;
};

// What a page call is answered through, and the web view's own state.
struct CallPlumbing {
    std::shared_ptr<Responder> responder;
    std::shared_ptr<ResourceTable> resources;
    std::shared_ptr<ChannelSink> channels;
};

enum class Admission { Dispatched, WrongKey };

class Dispatcher {
public:
    Dispatcher(App& app, const ServiceRegistry& services, CommandHandler commands, std::shared_ptr<acl::Acl> acl)
        : app_(app), services_(services), commands_(std::move(commands)), acl_(std::move(acl)) {}

    // A call with a wrong invoke key is dropped without an answer; one line
    // on standard error says so, naming neither key. Every other call is
    // answered exactly once through its responder, now or later.
    Admission dispatch(IpcCall call, const CallSite& site, CallPlumbing plumbing);

    App& app() { return app_; }

private:
    void route(Invocation& call);

    App& app_;
    const ServiceRegistry& services_;
    CommandHandler commands_;
    std::shared_ptr<acl::Acl> acl_;
};

// The framework's own areas ("plugin:window|...", "plugin:resources|close").
bool is_core_area(std::string_view service);

} // namespace orvane::web
