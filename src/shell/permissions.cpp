/*
 * Decides WebKit's permission requests and state queries for one web view through a single Gate
 * kept with that view. A request is turned into kinds, matched to the page call announced for
 * them, queued, and then allowed, denied or put to the user, one prompt at a time. A prompt's
 * answer goes into memory_, from which later requests and queries are decided, and is written to
 * disk if the user ticked the box. Refusals reported by the page script come in separately and
 * only reach the log. A request still open when its prompt or the Gate goes is denied.
 */
#include "shell/permissions.h"

#include "base/glib_callbacks.h"
#include "base/glib_ptr.h"
#include "base/kept_file.h"
#include "base/logger.h"
#include "base/xdg.h"
#include "texts/page_scripts.h"
#include "web/page_evidence.h"
#include "web/page_origin.h"
#include "web/permission_policy.h"
#include "web/user_scripts.h"

#include <nlohmann/json.hpp>

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace orvane {

namespace {

namespace perm = web::permissions;

constexpr std::string_view kTarget = "orvane_desktop_lib::permissions";
// Used both to register the message handler and as the detail of its signal; the two must stay the
// same or refusals from the page never arrive.
constexpr const char* kRefusedHandler = "orvanePermissionRefused";
constexpr const char* kSavedFile = "permissions.json";
// Refusals are noted once per origin and kind; a page that invents origins
// cannot fill the log past this.
constexpr std::size_t kMaxNoted = 64;

// The kinds an engine request asks for, all at once.
std::vector<perm::Kind> kinds_of(WebKitPermissionRequest* request) {
    using K = perm::Kind;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        // Tested before the device checks, so a screen request yields Screen alone and never mixes
        // with Camera or Microphone.
        if (webkit_user_media_permission_is_for_display_device(media))
            return {K::Screen};
        // A request for both devices gives {Camera, Microphone} and one for neither gives an empty
        // list, which call_of() has to accept.
        std::vector<K> kinds;
        if (webkit_user_media_permission_is_for_video_device(media))
            kinds.push_back(K::Camera);
        if (webkit_user_media_permission_is_for_audio_device(media))
            kinds.push_back(K::Microphone);
        return kinds;
    }
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request))
        return {K::Notifications};
    if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request))
        return {K::DeviceInfo};
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request))
        return {K::Geolocation};
    if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request))
        return {K::PointerLock};
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request))
        return {K::ClipboardRead};
    if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request))
        return {K::MediaKeys};
    if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request))
        return {K::StorageAccess};
    // The missing-plugin request type is deprecated in WebKitGTK; the macros silence the compiler
    // for this one test.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (WEBKIT_IS_INSTALL_MISSING_MEDIA_PLUGINS_PERMISSION_REQUEST(request))
        return {K::MediaPlugins};
    G_GNUC_END_IGNORE_DEPRECATIONS
    return {K::Other};
}

// The page call after which the engine asks for these kinds; nullopt for
// kinds that no page call of the live site may be granted.
std::optional<web::evidence::Call> call_of(const std::vector<perm::Kind>& kinds) {
    using K = perm::Kind;
    using C = web::evidence::Call;
    // front() on an empty vector is undefined, so this test must come first.
    if (kinds.empty())
        return std::nullopt;
    // Looking at the first kind is enough: only a user media request carries two, Camera and
    // Microphone, and both map to UserMedia.
    switch (kinds.front()) {
    case K::Camera:
    case K::Microphone: return C::UserMedia;
    case K::Screen: return C::DisplayMedia;
    case K::Geolocation: return C::Geolocation;
    case K::PointerLock: return C::PointerLock;
    case K::ClipboardRead: return C::ClipboardRead;
    case K::MediaKeys: return C::MediaKeys;
    // Notifications, DeviceInfo, StorageAccess, MediaPlugins and Other end here. on_request() then
    // looks up no announcement, so these requests are decided as not live even when the live site
    // makes them.
    default: return std::nullopt;
    }
}

// Names a document that is not the live site's own for the log.
std::string describe(const web::evidence::DocumentFacts& document, const std::string& live) {
    std::string own = document.origin == "null" ? "an opaque origin" : document.origin;
    // Only the first ancestor that is not the live site is named. A live document inside a foreign
    // frame therefore reads as the live origin "(framed by ...)", which tells why it was refused
    // although its own origin is right.
    for (const auto& ancestor : document.ancestors)
        if (ancestor != live)
            return own + " (framed by " + (ancestor == "null" ? "an opaque origin" : ancestor) + ")";
    return own;
}

std::string kind_names(const std::vector<perm::Kind>& kinds) {
    std::string out;
    for (auto kind : kinds) {
        if (!out.empty())
            out += ", ";
        std::string_view id = perm::row(kind).id;
        out += id.empty() ? "an unknown permission" : std::string(id);
    }
    return out;
}

// Takes each request to exactly one answer, given by next(), on_response(), ~Pending() or ~Gate().
// It can't be copied because the signal handlers and an open prompt hold its address.
class Gate {
  public:
    Gate(App& app, GtkWindow* window)
        : window_(window), live_(app.context().live_origin),
          saved_path_(xdg::data_home() / std::string(app.context().config.identifier) / kSavedFile) {
        load();
    }

    ~Gate() {
        // Destroying the dialog runs ~Pending(), which denies the open request, clears prompt_ and
        // schedules next() on resume_. That is why resume_ is reset only afterwards: the other way
        // round, the idle call would run on a destroyed Gate.
        if (prompt_)
            gtk_widget_destroy(prompt_);
        resume_.reset();
        for (auto& asked : queue_)
            webkit_permission_request_deny(asked.request.get());
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    const std::string& live_origin() const { return live_; }

    // The engine does not say which document asks: the request belongs to
    // the call that a document announced, and is the live site's only when
    // that document and all it is nested in are the live site's own.
    gboolean on_request(WebKitWebView* view, WebKitPermissionRequest* request) {
        // The reference keeps the request alive after the signal returns, since it may wait in the
        // queue or behind a prompt. It starts as not live; only the evidence below can change
        // that.
        Asked asked{GRef<WebKitPermissionRequest>::ref(request), kinds_of(request), {}, false};
        std::optional<web::evidence::DocumentFacts> asker;
        if (auto call = call_of(asked.kinds); call)
            if (auto* evidence = web::PageEvidence::of(view))
                asker = evidence->take_call(*call);
        if (asker && web::evidence::of_origin_alone(*asker, live_)) {
            // Uses live_ itself, the same string on_query() looks up, so an answer stored under
            // asked.origin is found by later queries.
            asked.origin = live_;
            asked.live = true;
        } else {
            asked.origin = asker ? describe(*asker, live_) : "a document that announced no such call";
        }
        queue_.push_back(std::move(asked));
        // With a prompt open the request just waits. Between a prompt's end and its idle call this
        // runs the queue at once, still in order, and the idle call then finds nothing to do or a
        // new prompt open.
        if (!prompt_)
            next();
        // TRUE tells WebKit the request is taken care of, so its default handling doesn't run,
        // even if the answer comes later.
        return TRUE;
    }

    gboolean on_query(WebKitWebView* view, WebKitPermissionStateQuery* query) {
        const char* name = webkit_permission_state_query_get_name(query);
        perm::Kind kind = perm::kind_of_query(name ? name : "");
        GCharPtr origin(webkit_security_origin_to_string(webkit_permission_state_query_get_security_origin(query)));
        // The document that asks is of the live origin, and so is the
        // window's top-level document by its own word, not by its address.
        auto* evidence = web::PageEvidence::of(view);
        const auto* top = evidence && evidence->top_document() ? &*evidence->top_document() : nullptr;
        // live_ must not be empty: origin_of() can give an empty string, and two empty strings
        // would compare as equal.
        bool live = !live_.empty() && origin && web::origin_of(origin.get()) == live_ && top &&
                    web::evidence::of_origin_alone(*top, live_);
        // Denied unless query_state() says otherwise. A query never prompts; it is finished before
        // the handler returns.
        WebKitPermissionState state = WEBKIT_PERMISSION_STATE_DENIED;
        switch (perm::query_state(kind, live, live_, memory_)) {
        case perm::State::Granted: state = WEBKIT_PERMISSION_STATE_GRANTED; break;
        case perm::State::Denied: state = WEBKIT_PERMISSION_STATE_DENIED; break;
        case perm::State::Prompt: state = WEBKIT_PERMISSION_STATE_PROMPT; break;
        }
        webkit_permission_state_query_finish(query, state);
        return TRUE;
    }

    // A document of another origin refused capture itself (the page script).
    void refused_in_page(std::string_view message) {
        // Parsing without exceptions turns malformed text into a discarded value, which
        // is_object() rejects. On an object, [] adds a null for a missing key, so an absent origin
        // or kinds fails its type test too.
        auto note = nlohmann::json::parse(message, nullptr, false);
        if (!note.is_object() || !note["origin"].is_string() || !note["kinds"].is_array())
            return;
        std::string origin = web::origin_of(note["origin"].get<std::string>());
        std::vector<perm::Kind> kinds;
        for (const auto& id : note["kinds"])
            if (id.is_string())
                kinds.push_back(perm::kind_of_query(id.get<std::string>()));
        note_refusal(origin.empty() ? "an opaque origin" : origin, kinds, " (a document or frame of another origin)");
    }

  private:
    struct Asked {
        GRef<WebKitPermissionRequest> request;
        std::vector<perm::Kind> kinds;
        std::string origin; // of the document that asks, as the prompt and the log name it
        bool live = false;
    };

    // Answers queued requests in order until one needs the user.
    void next() {
        // show_prompt() sets prompt_, which ends the loop; the rest waits for ~Pending(). Since
        // memory_ is consulted anew for each request, an answer just given can settle the ones
        // queued behind it.
        while (!queue_.empty() && !prompt_) {
            Asked asked = std::move(queue_.front());
            queue_.pop_front();
            switch (perm::decide(asked.kinds, asked.live, asked.origin, memory_)) {
            case perm::Outcome::Allow: webkit_permission_request_allow(asked.request.get()); break;
            case perm::Outcome::Deny:
                webkit_permission_request_deny(asked.request.get());
                // The live site's refusals are the table's or the user's own
                // answer; those of other origins are worth a line.
                if (!asked.live)
                    note_refusal(asked.origin, asked.kinds, "");
                break;
            case perm::Outcome::Prompt: show_prompt(std::move(asked)); break;
            }
        }
    }

    void note_refusal(const std::string& origin, const std::vector<perm::Kind>& kinds, std::string_view where) {
        bool fresh = false;
        for (auto kind : kinds) {
            // At the limit nothing more is inserted, so fresh stays false and the log falls
            // silent. With 63 entries, a new origin refused Camera and Microphone gets Camera in
            // as the 64th; the line is still logged and names both kinds.
            if (noted_.size() >= kMaxNoted)
                break;
            // The insertion stands left of ||, so it happens for every kind reached, even once
            // fresh is true.
            fresh = noted_.insert({origin, kind}).second || fresh;
        }
        if (fresh)
            ORVANE_INFO(kTarget, "refused ", kind_names(kinds), " to ", origin, where, " without asking");
    }

    void show_prompt(Asked asked) {
        auto text = perm::prompt_text(asked.origin, asked.kinds);
        // The question goes through "%s" so that a percent sign in it is not read as a format.
        GtkWidget* dialog =
            gtk_message_dialog_new(window_, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                   GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", text.question.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), text.title.c_str());
        gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Deny", GTK_RESPONSE_REJECT, "_Allow", GTK_RESPONSE_ACCEPT,
                               nullptr);
        // Pressing Enter without choosing denies.
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
        GtkWidget* remember = gtk_check_button_new_with_mnemonic("_Remember this decision");
        gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), remember, FALSE,
                         FALSE, 0);
        // The destroy handler owns Pending, so it lives as long as the dialog; the response
        // handler borrows the raw pointer.
        auto owned = std::make_unique<Pending>(this, std::move(asked), GTK_TOGGLE_BUTTON(remember));
        Pending* pending = owned.get();
        // Closing the prompt, or the window going with it, answers nothing
        // the user chose: the request is denied and nothing is kept.
        connect(dialog, "destroy", [owned = std::move(owned)](GtkWidget*) mutable { owned.reset(); });
        connect(dialog, "response",
                [pending](GtkDialog* dialog, int response) { on_response(dialog, response, pending); });
        prompt_ = dialog;
        ORVANE_INFO(kTarget, "asking the user: ", text.question);
        gtk_widget_show_all(dialog);
        gtk_window_present(GTK_WINDOW(dialog));
    }

    // State of the one open prompt. Its destructor is the single place where a prompt ends,
    // whether by an answer, by closing or with the window.
    struct Pending {
        Gate* gate;
        Asked asked;
        GtkToggleButton* remember;
        bool answered = false;
        ~Pending() {
            if (!answered)
                webkit_permission_request_deny(asked.request.get());
            gate->prompt_ = nullptr;
            // Requests that came in meanwhile are answered once this prompt
            // is gone, from the main loop, not from inside its destruction.
            gate->resume_.when_idle([gate = gate] { gate->next(); });
        }
    };

    static void on_response(GtkDialog* dialog, int response, Pending* pending) {
        Gate* gate = pending->gate;
        // Closing the dialog gives another response code, skips this block and leaves answered
        // false, so the destruction below denies the request.
        if (response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT) {
            auto answer = response == GTK_RESPONSE_ACCEPT ? perm::Answer::Allow : perm::Answer::Deny;
            bool remember = gtk_toggle_button_get_active(pending->remember);
            // Stored even when not remembered, so the answer holds for the session; one answer
            // covers all kinds of the request.
            for (auto kind : pending->asked.kinds)
                gate->memory_.set(pending->asked.origin, kind, answer, remember);
            if (answer == perm::Answer::Allow)
                webkit_permission_request_allow(pending->asked.request.get());
            else
                webkit_permission_request_deny(pending->asked.request.get());
            // Must be set before the dialog is destroyed, or ~Pending() would answer the request a
            // second time.
            pending->answered = true;
            ORVANE_INFO(kTarget, answer == perm::Answer::Allow ? "allowed " : "denied ",
                        kind_names(pending->asked.kinds), " to ", pending->asked.origin,
                        remember ? ", remembered" : " for this session");
            if (remember)
                gate->save();
        }
        // Has to be last: it frees pending, which must not be touched afterwards.
        gtk_widget_destroy(GTK_WIDGET(dialog));
    }

    void load() {
        auto text = read_kept_file(saved_path_);
        if (!text) {
            ORVANE_WARN(kTarget, "could not read the remembered permissions: ", text.error().message);
            return;
        }
        // The read succeeded but there is no text, so nothing is remembered yet; this is not worth
        // a warning.
        if (!text.value())
            return;
        auto loaded = perm::Memory::load(**text);
        if (!loaded) {
            ORVANE_WARN(kTarget, "ignored the remembered permissions in ", saved_path_.string(), ": ",
                        loaded.error().message);
            return;
        }
        memory_ = std::move(loaded).value();
    }

    void save() {
        // Said once: a read-only home refuses every later save too, and the
        // answers still hold for the session.
        if (auto kept = write_kept_file(saved_path_, memory_.saved_text()); !kept && !std::exchange(save_failed_, true))
            ORVANE_WARN(kTarget, "could not keep the remembered permissions (they hold for this session): ",
                        kept.error().message);
    }

    GtkWindow* window_;
    std::string live_;
    std::filesystem::path saved_path_;
    perm::Memory memory_;
    std::deque<Asked> queue_;
    // Set only while a prompt is open; next() and on_request() use it to keep prompts to one at a
    // time. The dialog belongs to GTK, and ~Pending() clears this pointer.
    GtkWidget* prompt_ = nullptr;
    std::set<std::pair<std::string, perm::Kind>> noted_;
    // The idle call to next() after a prompt; ~Gate() drops it.
    PendingCall resume_;
    bool save_failed_ = false;
};

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
    return static_cast<Gate*>(data)->on_request(view, request);
}

gboolean on_query_permission_state(WebKitWebView* view, WebKitPermissionStateQuery* query, gpointer data) {
    return static_cast<Gate*>(data)->on_query(view, query);
}

void on_refused(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // Anything but a string is ignored before conversion, as jsc_value_to_string() would turn
    // other values into text as well.
    if (!jsc_value_is_string(value))
        return;
    GCharPtr text(jsc_value_to_string(value));
    static_cast<Gate*>(data)->refused_in_page(text.get());
}

} // namespace

void attach_permissions(WebKitWebView* view, GtkWindow* window, App& app) {
    // attach() takes ownership of the Gate and returns the plain pointer that the three signal
    // handlers get as their data.
    Gate* gate = attach(view, "orvane-permissions", std::make_unique<Gate>(app, window));
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), gate);
    g_signal_connect(view, "query-permission-state", G_CALLBACK(on_query_permission_state), gate);

    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    std::string script = web::with_value(embedded::permissions_js, "ORVANE_LIVE_ORIGIN", gate->live_origin());
    // Injected into all frames, not just the top one, because frames of other origins are to
    // refuse capture and report it too.
    web::add_user_script(manager, {.source = script, .frames = web::Frames::All});
    webkit_user_content_manager_register_script_message_handler(manager, kRefusedHandler);
    g_signal_connect(manager, (std::string("script-message-received::") + kRefusedHandler).c_str(),
                     G_CALLBACK(on_refused), gate);
}

} // namespace orvane
