#pragma once

// The page bridge: the one road from page script to native code.

#include "shell/app.h"
#include "shell/service_registry.h"
#include "web/invocation.h"

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace orvane::web {

// The application's own commands; false when the name is unknown.
using CommandHandler = std::function<bool(App&, Invocation&)>;

struct BridgeHost {
    App& app;
    const ServiceRegistry& services;
    CommandHandler commands;
};

// Once per web context, before any page loads: the bridge's scheme.
void register_bridge_scheme(WebKitWebContext* context, BridgeHost& host);

// Once per web view: the bridge script, the service page scripts and the
// global API scripts, and the fallback road's message handler.
void attach_bridge(WebKitWebView* view, const std::string& window_label, BridgeHost& host);

} // namespace orvane::web
