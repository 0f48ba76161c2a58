#include "web/bridge.h"

namespace orvane::web {

void register_bridge_scheme(WebKitWebContext* context, BridgeHost& host) {
    (void)context;
    (void)host;
}

void attach_bridge(WebKitWebView* view, const std::string& window_label, BridgeHost& host) {
    (void)view;
    (void)window_label;
    (void)host;
}

} // namespace orvane::web
