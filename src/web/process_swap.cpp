#include "web/process_swap.h"

#include "base/glib_ptr.h"
#include "base/logger.h"
#include "web/recovery_policy.h"

#include <libsoup/soup.h>

namespace orvane::web {

namespace {

constexpr std::string_view kTarget = log::kShellTarget;
constexpr const char* kViewKey = "orvane-process-swap";
constexpr std::string_view kApart = "the shell's own pages and the other origins keep to web processes of their own";

bool at(WebKitBackForwardListItem* item, const std::string& uri) {
    const char* item_uri = item ? webkit_back_forward_list_item_get_uri(item) : nullptr;
    return item_uri && uri == item_uri;
}

// The entry of the view's history at uri that a step back or forward goes
// to: the current one once the engine has moved there, else the nearest.
WebKitBackForwardListItem* history_entry(WebKitWebView* view, const std::string& uri) {
    WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view);
    if (WebKitBackForwardListItem* current = webkit_back_forward_list_get_current_item(list); at(current, uri))
        return current;
    for (GList* entries :
         {webkit_back_forward_list_get_back_list(list), webkit_back_forward_list_get_forward_list(list)}) {
        WebKitBackForwardListItem* found = nullptr;
        for (GList* entry = entries; entry && !found; entry = entry->next)
            if (at(WEBKIT_BACK_FORWARD_LIST_ITEM(entry->data), uri))
                found = WEBKIT_BACK_FORWARD_LIST_ITEM(entry->data);
        g_list_free(entries);
        if (found)
            return found;
    }
    return nullptr;
}

bool attachment(WebKitResponsePolicyDecision* response) {
    SoupMessageHeaders* headers =
        webkit_uri_response_get_http_headers(webkit_response_policy_decision_get_response(response));
    char* disposition = nullptr;
    if (!headers || !soup_message_headers_get_content_disposition(headers, &disposition, nullptr))
        return false;
    GCharPtr held(disposition);
    return g_ascii_strcasecmp(disposition, "attachment") == 0;
}

} // namespace

ProcessSwap& ProcessSwap::attach(WebKitWebView* view) {
    return *orvane::attach(view, kViewKey, std::make_unique<ProcessSwap>(view));
}

ProcessSwap* ProcessSwap::of(WebKitWebView* view) {
    return view ? attached<ProcessSwap>(view, kViewKey) : nullptr;
}

ProcessSwap::ProcessSwap(WebKitWebView* view) : view_(view) {
    // This goes when the view is finalised, after its handlers.
    connect(view, "decide-policy",
            [this](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) -> gboolean {
                return decide(decision, type);
            });
    connect(view, "load-changed", [this](WebKitWebView*, WebKitLoadEvent event) {
        if (event == WEBKIT_LOAD_COMMITTED)
            committed();
    });
    connect(view, "web-process-terminated", [this](WebKitWebView*, WebKitWebProcessTerminationReason) {
        // The next process starts with nothing.
        record_ = {};
    });
    // A view that goes loads nothing more.
    connect(view, "destroy", [this](WebKitWebView*) { swap_.reset(); });
}

gboolean ProcessSwap::decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* address = webkit_uri_request_get_uri(request);
        std::string uri = address ? address : "";
        if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD)
            back_forward_uri_ = uri;
        // A form that would need a fresh process is not sent at all: its
        // answer could not be shown, and it is never sent twice.
        const char* method = webkit_uri_request_get_http_method(request);
        auto kind = document_kind(uri);
        if (recovery::repeatable(method ? method : "") || !kind ||
            record_.arriving(*kind, Frame::Main, Method::Form) != Arrival::Refuse)
            return FALSE;
        ORVANE_INFO(kTarget, "did not send the form to ", log::loggable_url(uri), ": ", kApart);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    // Only a document: a file the view cannot show, or one sent as an
    // attachment, is a download or a failed load, and never rendered.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_mime_type_supported(response) || attachment(response))
        return FALSE;
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
    const char* address = webkit_uri_request_get_uri(request);
    auto kind = address ? document_kind(address) : std::nullopt;
    if (!kind)
        return FALSE;
    std::string uri = address;
    Frame frame = webkit_response_policy_decision_is_main_frame_main_resource(response) ? Frame::Main : Frame::Sub;
    const char* method = webkit_uri_request_get_http_method(request);
    Method sent = recovery::repeatable(method ? method : "") ? Method::Repeatable : Method::Form;
    switch (record_.arriving(*kind, frame, sent)) {
    case Arrival::Load: record_.rendered(*kind); return FALSE;
    case Arrival::Refuse:
        ORVANE_INFO(kTarget, "did not show ", log::loggable_url(uri), frame == Frame::Sub ? " in a frame" : "", ": ",
                    kApart);
        break;
    case Arrival::FreshProcess: swap_to(std::move(uri)); break;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void ProcessSwap::committed() {
    // Also what came without a decision: a page back from the engine's
    // cache, a page the engine wrote itself.
    const char* uri = webkit_web_view_get_uri(view_);
    if (auto kind = uri ? document_kind(uri) : std::nullopt)
        record_.rendered(*kind);
}

void ProcessSwap::swap_to(std::string uri) {
    bool back_forward = std::exchange(back_forward_uri_, std::string()) == uri;
    // Out of the engine's decision, which its process is still waiting for.
    swap_.when_idle(
        [this, uri = std::move(uri), back_forward] {
            ORVANE_INFO(kTarget, "loading ", log::loggable_url(uri), " in a fresh web process: ", kApart);
            ending_ = true;
            webkit_web_view_terminate_web_process(view_);
            ending_ = false;
            record_ = {};
            // A step back or forward stays one, the history as it was.
            if (WebKitBackForwardListItem* entry = back_forward ? history_entry(view_, uri) : nullptr)
                webkit_web_view_go_to_back_forward_list_item(view_, entry);
            else
                webkit_web_view_load_uri(view_, uri.c_str());
        },
        G_PRIORITY_HIGH_IDLE);
}

} // namespace orvane::web
