#pragma once

// The page bridge: the one road from page script to native code. The bridge
// script (web/bridge.js) is injected into the top-level documents of the
// shell's own pages and of the live site before the page's own scripts,
// without a key: the scripts of a view reach every web process it uses. The
// invoke key of this run for its kind of page is handed out only when a page
// first calls, as the answer to its web process alone.
// The primary road is a POST to the "ipc" scheme, the fallback road a script
// message. Calls go through the Dispatcher (web/dispatcher.h).

#include "core/app.h"
#include "core/invocation.h"
#include "core/service_registry.h"
#include "web/dispatcher.h"

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

namespace orvane::web {

// Name of the script-message handler of the fallback road, and of the script
// world it lives in, where only the shell's relay script runs.
inline constexpr std::string_view kScriptMessageHandler = "orvaneIpc";
// The relay asks it for its page's invoke key, with the document's origin.
inline constexpr std::string_view kKeyMessageHandler = "orvaneKey";
inline constexpr std::string_view kRelayWorld = "orvane-bridge";

// The bridge of one web context. Made once per context, before any page
// loads, it registers the bridge's scheme there; it must outlive the
// context and its views, whose handlers refer to it. Main thread only.
class Bridge {
  public:
    Bridge(WebKitWebContext* context, App& app, const ServiceRegistry& services, CommandHandler commands,
           std::shared_ptr<acl::Acl> acl);
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Once per web view: the bridge script, the service page scripts and the
    // global API scripts (top-level documents of the app origin and of the
    // production origin only), and the fallback road's message handler. The
    // view's bridge state is attached to the view and goes with it.
    void attach(WebKitWebView* view, const std::string& window_label);

  private:
    App& app_;
    const ServiceRegistry& services_;
    Dispatcher dispatcher_;
};

// The bridge script for pages of one origin; it does nothing in a document
// of any other origin. It holds no key: its first call asks for it.
std::string bridge_script(std::string_view page_origin);

// The fallback road's relay for pages of one origin, run in kRelayWorld: it
// takes the bridge's calls and posts them, the sending document's own origin
// first, to the message handler. It does nothing in a document of any other
// origin.
std::string relay_script(std::string_view page_origin);

} // namespace orvane::web
