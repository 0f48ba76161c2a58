#include "web/page_evidence.h"

#include "base/glib_callbacks.h"
#include "base/glib_ptr.h"
#include "texts/page_scripts.h"
#include "web/user_scripts.h"

#include <string>

namespace orvane::web {

namespace {

constexpr const char* kViewKey = "orvane-page-evidence";
// The script and its handler live in this world alone: a page's own scripts,
// in any frame, find no handler to post to and cannot change what the script
// reads.
constexpr const char* kWorld = "orvane-evidence";
constexpr const char* kHandler = "orvaneEvidence";

} // namespace

PageEvidence& PageEvidence::attach(WebKitWebView* view, std::string_view live_origin) {
    return *orvane::attach(view, kViewKey, std::make_unique<PageEvidence>(view, live_origin));
}

PageEvidence* PageEvidence::of(WebKitWebView* view) {
    return view ? attached<PageEvidence>(view, kViewKey) : nullptr;
}

PageEvidence::PageEvidence(WebKitWebView* view, std::string_view live_origin)
    : manager_(GRef<WebKitUserContentManager>::ref(webkit_web_view_get_user_content_manager(view))) {
    WebKitUserContentManager* manager = manager_.get();
    std::string script = with_value(embedded::page_evidence_js, "ORVANE_LIVE_ORIGIN", live_origin);
    add_user_script(manager, {.source = script, .frames = Frames::All, .world = kWorld});
    webkit_user_content_manager_register_script_message_handler_in_world(manager, kHandler, kWorld);
    // Cut when this goes with the view, should the manager outlive it.
    handler_ = connect(manager, (std::string("script-message-received::") + kHandler).c_str(),
                       [this](WebKitUserContentManager*, WebKitJavascriptResult* result) {
                           JSCValue* value = webkit_javascript_result_get_js_value(result);
                           if (!jsc_value_is_string(value))
                               return;
                           GCharPtr text(jsc_value_to_string(value));
                           received(text.get());
                       });
    // Every press the window gets, before the page does: until the page
    // says where it went, the shell does not know.
    auto pressed = [this](WebKitWebView*, GdkEvent*) -> gboolean {
        press_.pressed();
        return FALSE;
    };
    connect(view, "button-press-event", pressed);
    connect(view, "key-press-event", pressed);
    connect(view, "touch-event", [this](WebKitWebView*, GdkEvent* event) -> gboolean {
        if (event->type == GDK_TOUCH_BEGIN)
            press_.pressed();
        return FALSE;
    });
    connect(view, "load-changed", [this](WebKitWebView*, WebKitLoadEvent event) {
        if (event == WEBKIT_LOAD_COMMITTED)
            committed();
    });
}

PageEvidence::~PageEvidence() {
    g_signal_handler_disconnect(manager_.get(), handler_);
}

void PageEvidence::received(std::string_view text) {
    auto note = evidence::parse_note(text);
    if (!note)
        return;
    calls_.note(*note);
    press_.note(*note);
    if (note->what == evidence::Note::What::Shown && note->facts.top)
        top_ = note->facts;
}

// The documents before went with the main frame's: what they said no longer
// holds, and the new one's script says what it is.
void PageEvidence::committed() {
    calls_.clear();
    press_.clear();
    top_.reset();
}

} // namespace orvane::web
