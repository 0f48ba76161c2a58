#include "web/bridge.h"

#include "base/glib_callbacks.h"
#include "base/glib_ptr.h"
#include "base/logger.h"
#include "base/main_thread.h"
#include "texts/page_scripts.h"
#include "web/page_origin.h"
#include "web/process_swap.h"
#include "web/scheme_glue.h"
#include "web/user_scripts.h"

#include <jsc/jsc.h>
#include <libsoup/soup.h>

#include <atomic>
#include <cstring>
#include <deque>

namespace orvane::web {

namespace {

constexpr std::string_view kOriginPlaceholder = "__ORVANE_PAGE_ORIGIN__";
// Key of the bridge state attached to each web view.
constexpr const char* kViewKey = "orvane-bridge";
// Calls dropped for a wrong key stay unanswered while their page lives; past
// this many the oldest is let go.
constexpr size_t kMaxParked = 64;

// The engine's objects a responder holds: a worker may drop the responder
// last, so each is released on the main thread (see main_thread_owned).
using RequestPtr = std::shared_ptr<WebKitURISchemeRequest>;
using ReplyPtr = std::shared_ptr<WebKitScriptMessageReply>;
using ContextPtr = std::shared_ptr<JSCContext>;

// An answer made on the main thread (an own command that needs no worker)
// goes to the engine at once: a trip through the main loop would only delay
// it and the calls behind it. From a worker it is queued, in order.
template <typename Task> void on_main(App& app, Task&& task) {
    if (on_main_thread())
        task();
    else
        app.run_on_main(std::forward<Task>(task));
}

template <typename T> void unref_object(T* object) {
    g_object_unref(object);
}

RequestPtr hold_request(WebKitURISchemeRequest* request) {
    return main_thread_owned(static_cast<WebKitURISchemeRequest*>(g_object_ref(request)),
                             &unref_object<WebKitURISchemeRequest>);
}

ReplyPtr hold_reply(WebKitScriptMessageReply* reply) {
    return main_thread_owned(webkit_script_message_reply_ref(reply), &webkit_script_message_reply_unref);
}

ContextPtr hold_context(JSCContext* context) {
    return main_thread_owned(static_cast<JSCContext*>(g_object_ref(context)), &unref_object<JSCContext>);
}

// A value already written as JSON text.
struct JsonText {
    std::string text;
};

// One answer to a call, as the responder got it.
struct Answer {
    Outcome outcome;
    std::variant<ReplyBody, JsonText> value;
};

// The primary road: an answer finishes the call's scheme request.
struct SchemeRoad {
    RequestPtr request;

    auto carry(Answer answer) const {
        SchemeResponse response = std::holds_alternative<JsonText>(answer.value)
                                      ? answer_response_text(answer.outcome, std::get<JsonText>(answer.value).text)
                                      : answer_response(answer.outcome, std::get<ReplyBody>(answer.value));
        return [request = request, response = std::move(response)]() mutable {
            finish_scheme_request(request.get(), std::move(response));
        };
    }
    // A dropped call's request, finished with an error once its page goes.
    std::function<void()> parked() const {
        return [request = request] {
            GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "dropped"));
            webkit_uri_scheme_request_finish_error(request.get(), error.get());
        };
    }
};

// The fallback road: an answer is the reply value of the call's script
// message, the JSON text {"k": "ok" | "error", "v": value}, or
// {"k": "ok", "b": [bytes]}.
struct ScriptRoad {
    ReplyPtr reply;
    ContextPtr context;

    auto carry(Answer answer) const {
        std::string text;
        if (auto* json = std::get_if<JsonText>(&answer.value)) {
            text = reply_text(answer.outcome, json->text);
        } else if (auto* bytes = std::get_if<Bytes>(&std::get<ReplyBody>(answer.value))) {
            // Bytes travel as numbers; the page makes an ArrayBuffer of them.
            text = "{\"k\":\"ok\",\"b\":" + json_text(Json(*bytes)) + "}";
        } else {
            text = reply_text(answer.outcome, json_text(std::get<Json>(std::get<ReplyBody>(answer.value))));
        }
        // Sent as text: the engine's own transfer of an object does not keep
        // the order of its members, and the page parses it as it is.
        return [reply = reply, context = context, text = std::move(text)] {
            GRef<JSCValue> value(jsc_value_new_string(context.get(), text.c_str()));
            webkit_script_message_reply_return_value(reply.get(), value.get());
        };
    }
    // A dropped call's message: no reply, the message is let go with its page.
    std::function<void()> parked() const {
        return [reply = reply] {};
    }

    static std::string reply_text(Outcome outcome, const std::string& value_text) {
        return std::string("{\"k\":\"") + (outcome == Outcome::Ok ? "ok" : "error") + "\",\"v\":" + value_text + "}";
    }
};

// Answers a call exactly once, by its road, on the main thread; a call that
// ends without an answer gets a refusal naming its command.
template <typename Carrier> class AnswerOnce final : public Responder {
  public:
    AnswerOnce(App& app, Carrier road, std::string command)
        : app_(app), road_(std::move(road)), command_(std::move(command)) {}

    ~AnswerOnce() override {
        // Queued even on the main thread: this may run as the program ends,
        // when the loop, and so the engine, takes no more answers.
        if (!done_.exchange(true))
            app_.run_on_main(
                road_.carry({Outcome::Error, ReplyBody(Json("command " + command_ + " ended without an answer"))}));
    }

    void resolve(ReplyBody body) override { deliver({Outcome::Ok, std::move(body)}); }
    void resolve_ordered(OrderedJson body) override {
        // The text keeps the members' order.
        resolve_json_text(body.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
    }
    void resolve_json_text(std::string text) override { deliver({Outcome::Ok, JsonText{std::move(text)}}); }
    void reject(Json error) override { deliver({Outcome::Error, ReplyBody(std::move(error))}); }
    // The page went: its request or message goes with it, unanswered.
    void forget() override { abandon(); }
    // A dropped call: nothing is ever sent for it from here.
    void abandon() { done_.store(true); }
    const Carrier& road() const { return road_; }

  private:
    void deliver(Answer answer) {
        if (done_.exchange(true))
            return;
        on_main(app_, road_.carry(std::move(answer)));
    }

    App& app_;
    Carrier road_;
    std::string command_;
    std::atomic<bool> done_{false};
};

// Carries channel messages to the page that created the channel, and to no
// page that came after it: the view lets go of it when another page commits
// or the view goes. Its view is read and cut on the main thread only.
class ViewChannelSink final : public ChannelSink, public std::enable_shared_from_this<ViewChannelSink> {
  public:
    ViewChannelSink(App& app, WebKitWebView* view) : app_(app), view_(view) {}

    void send(std::uint32_t channel_id, std::uint64_t index, ReplyBody message) override {
        std::string value;
        if (auto* bytes = std::get_if<Bytes>(&message)) {
            value = "new Uint8Array(" + json_text(Json(*bytes)) + ").buffer";
        } else {
            value = json_text(std::get<Json>(message));
        }
        deliver(channel_id, "{message:" + value + ",index:" + std::to_string(index) + "}");
    }

    void end(std::uint32_t channel_id, std::uint64_t message_count) override {
        deliver(channel_id, "{end:true,index:" + std::to_string(message_count) + "}");
    }

    void cut() { view_ = nullptr; }

  private:
    void deliver(std::uint32_t channel_id, std::string argument) {
        std::string script = "window.__orvaneBridge&&window.__orvaneBridge.runCallback(" + std::to_string(channel_id) +
                             "," + argument + ")";
        // On the main thread at once, like the answers, so that a command's
        // messages and its answer keep the order in which it made them.
        on_main(app_, [self = shared_from_this(), script = std::move(script)] {
            if (self->view_)
                webkit_web_view_evaluate_javascript(self->view_, script.c_str(), static_cast<gssize>(script.size()),
                                                    nullptr, nullptr, nullptr, nullptr, nullptr);
        });
    }

    App& app_;
    WebKitWebView* view_; // null once its page or its view is gone
};

// A web view's bridge state, attached to the view: its label, the records it
// keeps and the calls parked unanswered. Calls that outlive the view hold
// none of it: their answers go to the engine's request or reply, their
// channel messages to a sink the view cut.
struct ViewState {
    WebKitWebView* view; // null once the view is destroyed
    std::string label;
    std::shared_ptr<ResourceTable> resources = std::make_shared<ResourceTable>();
    std::deque<std::function<void()>> parked;
    gulong key_handler = 0;
    // The channel sink of the committed page, shared by all its calls.
    std::shared_ptr<ViewChannelSink> sink;
    // The committed page's calls: their bound, and their end with the page.
    std::shared_ptr<PageCalls> calls;
    gulong message_handler = 0;

    ViewState(WebKitWebView* view, std::string label) : view(view), label(std::move(label)) {}

    std::shared_ptr<ChannelSink> channel_sink(App& app) {
        if (!sink)
            sink = std::make_shared<ViewChannelSink>(app, view);
        return sink;
    }
    std::shared_ptr<PageCalls> page_calls() {
        if (!calls)
            calls = std::make_shared<PageCalls>(kMaxCallsInFlight);
        return calls;
    }
    void park(std::function<void()> release) {
        parked.push_back(std::move(release));
        if (parked.size() > kMaxParked) {
            auto oldest = std::move(parked.front());
            parked.pop_front();
            oldest();
        }
    }
    // Another page committed, or the view goes: the calls parked for the
    // page before are let go, its channels reach nothing, and its calls
    // still waiting are dropped before they run.
    void page_ended() {
        if (sink)
            std::exchange(sink, nullptr)->cut();
        if (calls)
            std::exchange(calls, nullptr)->end();
        auto all = std::move(parked);
        parked.clear();
        for (auto& release : all)
            release();
    }
};

// The view's bridge state while the view lives, else null.
ViewState* live_view(WebKitWebView* view) {
    ViewState* state = view ? attached<ViewState>(view, kViewKey) : nullptr;
    return state && state->view ? state : nullptr;
}

// Where both roads end: a call whose key was judged goes to the dispatcher
// with the view's records.
template <typename Carrier>
void dispatch_call(Dispatcher& dispatcher, ViewState& view, IpcCall call, const CallSite& site, Carrier road) {
    App& app = dispatcher.app();
    std::string command = call.command;
    auto responder = std::make_shared<AnswerOnce<Carrier>>(app, std::move(road), std::move(command));
    auto sink = view.channel_sink(app);
    dispatcher.dispatch(std::move(call), site, CallPlumbing{responder, view.resources, sink, view.page_calls()});
}

void hand_over_key(const Dispatcher& dispatcher, App& app, ViewState& state, JSCValue* asked,
                   WebKitScriptMessageReply* reply) {
    // A key goes only to the page the view shows now, when the document says
    // (from the relay's world, which its own scripts cannot reach) that it
    // has the origin of its kind of page and the view agrees. The answer
    // reaches the web process that asked alone; anything else gets none.
    if (!state.view || !jsc_value_is_string(asked))
        return;
    GCharPtr claimed(jsc_value_to_string(asked));
    const char* uri = webkit_web_view_get_uri(state.view);
    const std::string shown = origin_of(uri ? uri : "");
    for (PageContext kind : {PageContext::Local, PageContext::Live}) {
        const std::string own = dispatcher.origin_of_context(kind);
        if (own.empty() || own != shown || own != claimed.get())
            continue;
        // Nor to a web process that has had the other kind of page (see
        // web/process_swap), whatever that page left in its memory.
        ProcessSwap* process = ProcessSwap::of(state.view);
        if (!process || !process->may_receive(kind)) {
            ORVANE_WARN(log::kShellTarget, "refused the invoke key of ", own,
                        " to a web process that has had another kind of page");
            return;
        }
        process->received(kind);
        GRef<JSCValue> key(jsc_value_new_string(jsc_value_get_context(asked), app.invoke_keys().of(kind).c_str()));
        webkit_script_message_reply_return_value(reply, key.get());
        return;
    }
}

HttpRequest read_request(WebKitURISchemeRequest* request) {
    HttpRequest http;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    http.method = method ? method : "GET";
    http.url = webkit_uri_scheme_request_get_uri(request);
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        soup_message_headers_foreach(
            headers,
            [](const char* name, const char* value, gpointer out) {
                static_cast<HttpRequest*>(out)->headers.emplace_back(name, value);
            },
            &http);
    }
    GRef<GInputStream> body(webkit_uri_scheme_request_get_http_body(request));
    if (body) {
        // One byte past the limit is enough to refuse the call.
        std::uint8_t chunk[16384];
        while (http.body.size() <= kMaxCallBytes) {
            gssize n = g_input_stream_read(body.get(), chunk, sizeof chunk, nullptr, nullptr);
            if (n <= 0)
                break;
            http.body.insert(http.body.end(), chunk, chunk + n);
        }
    }
    return http;
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& dispatcher = *static_cast<Dispatcher*>(data);
    HttpRequest http = read_request(request);
    ViewState* view = live_view(webkit_uri_scheme_request_get_web_view(request));
    auto read = read_primary_request(http, view != nullptr,
                                     [&dispatcher](const std::string& key) { return dispatcher.judge_key(key); });
    if (std::holds_alternative<Preflight>(read)) {
        finish_scheme_request(request, preflight_response());
        return;
    }
    if (auto* refusal = std::get_if<Refusal>(&read)) {
        finish_scheme_request(request, refusal_response(*refusal));
        return;
    }
    // No answer for a dropped call while the page lives; the request is let
    // go with it.
    SchemeRoad road{hold_request(request)};
    if (std::holds_alternative<Dropped>(read)) {
        view->park(road.parked());
        return;
    }
    auto& primary = std::get<PrimaryCall>(read);
    CallSite site{view->label, view->label, std::move(primary.origin), Road::Primary};
    dispatch_call(dispatcher, *view, std::move(primary.call), site, std::move(road));
}

gboolean on_script_message(Dispatcher& dispatcher, ViewState& view, JSCValue* value, WebKitScriptMessageReply* reply) {
    ReplyPtr held = hold_reply(reply);
    if (!view.view || !jsc_value_is_string(value))
        return TRUE; // not a call of the bridge: no answer
    GCharPtr text(jsc_value_to_string(value));
    // The key first: nothing of a call with a wrong key is read or logged.
    auto envelope = split_fallback_envelope(text.get());
    auto context = envelope ? dispatcher.judge_key(std::string(envelope->key)) : std::nullopt;
    if (!context) {
        if (!envelope)
            Dispatcher::report_wrong_key();
        view.park([held] {});
        return TRUE;
    }
    ScriptRoad road{held, hold_context(jsc_value_get_context(value))};
    auto call = read_fallback_body(envelope->body);
    if (!call) {
        // A call of a page that holds the key is always answered.
        AnswerOnce<ScriptRoad>(dispatcher.app(), std::move(road), "").reject(Json(call.error().message));
        return TRUE;
    }
    call->context = *context;
    // The relay read the sender's origin when it sent the message: by now
    // another page may have committed in the view.
    CallSite site{view.label, view.label, std::string(envelope->origin), Road::Fallback};
    dispatch_call(dispatcher, view, std::move(call).value(), site, std::move(road));
    return TRUE;
}

} // namespace

namespace {

// The relay of the fallback road, in the shell's own script world.
void add_relay_script(WebKitUserContentManager* manager, const std::string& origin) {
    std::string text = relay_script(origin);
    add_user_script(manager, {.source = text, .frames = Frames::Top, .world = kRelayWorld, .origin = origin});
}

} // namespace

std::string relay_script(std::string_view page_origin) {
    return with_value(embedded::bridge_relay_js, kOriginPlaceholder, page_origin);
}

std::string bridge_script(std::string_view page_origin) {
    return with_value(embedded::bridge_js, kOriginPlaceholder, page_origin);
}

Bridge::Bridge(WebKitWebContext* context, App& app, const ServiceRegistry& services, CommandHandler commands,
               std::shared_ptr<acl::Acl> acl)
    : app_(app), services_(services), dispatcher_(app, services, std::move(commands), std::move(acl)) {
    webkit_web_context_register_uri_scheme(context, std::string(kIpcScheme).c_str(), on_ipc_request, &dispatcher_,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kIpcScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kIpcScheme).c_str());
}

void Bridge::attach(WebKitWebView* view, const std::string& window_label) {
    ViewState* state = orvane::attach(view, kViewKey, std::make_unique<ViewState>(view, window_label));

    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    // Only the top-level documents of the shell's own pages and of the live
    // site get the bridge, each kind with a key of its own (handed over at
    // each commit); a document of any other origin, or a frame, gets
    // neither a key nor any script of ours.
    // The bridge first, then each service's page script in registration
    // order, then the global API scripts.
    const Context& context = app_.context();
    for (PageContext kind : {PageContext::Local, PageContext::Live}) {
        std::string origin = dispatcher_.origin_of_context(kind);
        if (origin.empty())
            continue; // a production origin that is no URL has no pages
        add_relay_script(manager, origin);
        add_page_script(manager, bridge_script(origin), origin);
        for (const auto& service : services_.all())
            if (auto script = service->page_script(); !script.empty() && service->injects_into(kind))
                add_page_script(manager, script, origin);
        if (context.config.with_global_api)
            for (auto script : context.global_api_scripts)
                add_page_script(manager, script, origin);
    }

    // Registered in the relay's world only: a page's own scripts, in any
    // frame, find no handler to post to.
    webkit_user_content_manager_register_script_message_handler_with_reply(
        manager, std::string(kScriptMessageHandler).c_str(), std::string(kRelayWorld).c_str());
    webkit_user_content_manager_register_script_message_handler_with_reply(
        manager, std::string(kKeyMessageHandler).c_str(), std::string(kRelayWorld).c_str());
    state->key_handler =
        connect(manager, ("script-message-with-reply-received::" + std::string(kKeyMessageHandler)).c_str(),
                [this, state](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply) -> gboolean {
                    hand_over_key(dispatcher_, app_, *state, value, reply);
                    return TRUE;
                });
    state->message_handler =
        connect(manager, ("script-message-with-reply-received::" + std::string(kScriptMessageHandler)).c_str(),
                [dispatcher = &dispatcher_, state](WebKitUserContentManager*, JSCValue* value,
                                                   WebKitScriptMessageReply* reply) -> gboolean {
                    return on_script_message(*dispatcher, *state, value, reply);
                });
    // The state lives until the view is finalised, after its handlers are gone.
    connect(view, "load-changed", [state](WebKitWebView*, WebKitLoadEvent event) {
        if (event == WEBKIT_LOAD_COMMITTED)
            state->page_ended();
    });
    // The view's unanswered calls go with it, and its messages reach the
    // bridge no more: the manager, which the view holds, may outlive it.
    connect(view, "destroy", [state](WebKitWebView* gone) {
        state->view = nullptr;
        state->page_ended();
        if (WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(gone)) {
            g_signal_handler_disconnect(manager, std::exchange(state->message_handler, 0));
            g_signal_handler_disconnect(manager, std::exchange(state->key_handler, 0));
        }
    });
}

} // namespace orvane::web
