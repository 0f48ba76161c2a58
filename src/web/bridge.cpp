#include "web/bridge.h"

#include "base/glib_ptr.h"
#include "base/logger.h"
#include "base/main_thread.h"
#include "web/page_origin.h"
#include "web/scheme_glue.h"

#include <jsc/jsc.h>
#include <libsoup/soup.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <map>

namespace orvane::embedded {
extern const std::string_view web_bridge_js;
extern const std::string_view web_bridge_relay_js;
} // namespace orvane::embedded

namespace orvane::web {

namespace {

constexpr std::string_view kTarget = "orvane_desktop_lib::web::bridge";
constexpr std::string_view kKeyPlaceholder = "__ORVANE_INVOKE_KEY__";
constexpr std::string_view kOriginPlaceholder = "__ORVANE_PAGE_ORIGIN__";
// Calls dropped for a wrong key stay unanswered while their page lives; past
// this many the oldest is let go.
constexpr size_t kMaxParked = 64;

void replace_placeholder(std::string& script, std::string_view placeholder, const std::string& value) {
    auto at = script.find(placeholder);
    if (at != std::string::npos)
        script.replace(at, placeholder.size(), json_text(Json(value)));
}

} // namespace

// Per web view: its label, the committed page and the records it keeps.
struct ViewState {
    WebKitWebView* view = nullptr; // null once the view is gone
    std::string label;
    std::uint64_t generation = 0; // counts committed pages
    std::shared_ptr<ResourceTable> resources = std::make_shared<ResourceTable>();
    std::deque<std::function<void()>> parked;
    // The channel sink of the committed page, shared by all its calls.
    std::shared_ptr<ChannelSink> sink;
    std::uint64_t sink_generation = 0;

    void park(std::function<void()> release) {
        parked.push_back(std::move(release));
        if (parked.size() > kMaxParked) {
            auto oldest = std::move(parked.front());
            parked.pop_front();
            oldest();
        }
    }
    void release_parked() {
        auto all = std::move(parked);
        parked.clear();
        for (auto& release : all)
            release();
    }
};

class BridgeState {
  public:
    BridgeState(App& app, const ServiceRegistry& services, CommandHandler commands)
        : dispatcher(app, services, std::move(commands), app.context().acl) {}

    std::shared_ptr<ViewState> find(WebKitWebView* view) const {
        auto it = views.find(view);
        return it == views.end() ? nullptr : it->second;
    }

    Dispatcher dispatcher;
    std::map<WebKitWebView*, std::shared_ptr<ViewState>> views;
};

namespace {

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

// Answers a primary-road call by finishing its scheme request on the main
// thread. Exactly one answer; a dropped call still finishes its request.
class SchemeResponder final : public Responder {
  public:
    SchemeResponder(App& app, WebKitURISchemeRequest* request, std::string command)
        : app_(app), request_(hold_request(request)), command_(std::move(command)) {}

    ~SchemeResponder() override {
        // Queued even on the main thread: this may run as the program ends,
        // when the loop, and so the engine, takes no more answers.
        if (!done_.exchange(true))
            app_.run_on_main([request = request_, response = refusal_like(command_)] {
                finish_scheme_request(request.get(), response);
            });
    }

    void resolve(ReplyBody body) override { answer(answer_response(Outcome::Ok, body)); }
    void resolve_ordered(OrderedJson body) override {
        // The text keeps the members' order.
        resolve_json_text(body.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
    }
    void resolve_json_text(std::string text) override { answer(answer_response_text(Outcome::Ok, std::move(text))); }
    void reject(Json error) override { answer(answer_response(Outcome::Error, error)); }
    // A dropped call: nothing is ever sent for it from here.
    void abandon() { done_.store(true); }

  private:
    static SchemeResponse refusal_like(const std::string& command) {
        return answer_response(Outcome::Error, Json("command " + command + " ended without an answer"));
    }
    void answer(SchemeResponse response) {
        if (done_.exchange(true))
            return;
        on_main(app_, [request = request_, response = std::move(response)]() mutable {
            finish_scheme_request(request.get(), std::move(response));
        });
    }

    App& app_;
    RequestPtr request_;
    std::string command_;
    std::atomic<bool> done_{false};
};

// Answers a fallback-road call with the reply value of its script message:
// the JSON text {"k": "ok" | "error", "v": value}, or {"k": "ok", "b": [bytes]}.
class ScriptReplyResponder final : public Responder {
  public:
    ScriptReplyResponder(App& app, ReplyPtr reply, JSCContext* context, std::string command)
        : app_(app), reply_(std::move(reply)), context_(hold_context(context)), command_(std::move(command)) {}

    ~ScriptReplyResponder() override {
        // Queued even on the main thread, as for the primary road.
        if (!done_.exchange(true))
            app_.run_on_main(
                reply_task(reply_text("error", json_text(Json("command " + command_ + " ended without an answer")))));
    }

    void resolve(ReplyBody body) override {
        if (done_.exchange(true))
            return;
        if (auto* bytes = std::get_if<Bytes>(&body)) {
            // Bytes travel as numbers; the page makes an ArrayBuffer of them.
            post_text("{\"k\":\"ok\",\"b\":" + json_text(Json(*bytes)) + "}");
            return;
        }
        post_json("ok", json_text(std::get<Json>(body)));
    }
    void resolve_ordered(OrderedJson body) override {
        resolve_json_text(body.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
    }
    void resolve_json_text(std::string text) override {
        if (done_.exchange(true))
            return;
        post_json("ok", text);
    }
    void reject(Json error) override {
        if (done_.exchange(true))
            return;
        post_json("error", json_text(error));
    }
    void abandon() { done_.store(true); }

  private:
    static std::string reply_text(const char* kind, const std::string& value_text) {
        return std::string("{\"k\":\"") + kind + "\",\"v\":" + value_text + "}";
    }
    void post_json(const char* kind, const std::string& value_text) { post_text(reply_text(kind, value_text)); }
    std::function<void()> reply_task(std::string text) {
        // Sent as text: the engine's own transfer of an object does not keep
        // the order of its members, and the page parses it as it is.
        return [reply = reply_, context = context_, text = std::move(text)] {
            GRef<JSCValue> value(jsc_value_new_string(context.get(), text.c_str()));
            webkit_script_message_reply_return_value(reply.get(), value.get());
        };
    }
    void post_text(std::string text) { on_main(app_, reply_task(std::move(text))); }

    App& app_;
    ReplyPtr reply_;
    ContextPtr context_;
    std::string command_;
    std::atomic<bool> done_{false};
};

// Carries channel messages to the page that created the channel, and to no
// page that came after it.
class ViewChannelSink final : public ChannelSink {
  public:
    ViewChannelSink(App& app, std::weak_ptr<ViewState> view, std::uint64_t generation)
        : app_(app), view_(std::move(view)), generation_(generation) {}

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

  private:
    void deliver(std::uint32_t channel_id, std::string argument) {
        std::string script = "window.__orvaneBridge&&window.__orvaneBridge.runCallback(" + std::to_string(channel_id) +
                             "," + argument + ")";
        // On the main thread at once, like the answers, so that a command's
        // messages and its answer keep the order in which it made them.
        on_main(app_, [view = view_, generation = generation_, script = std::move(script)] {
            auto state = view.lock();
            if (!state || !state->view || state->generation != generation)
                return;
            webkit_web_view_evaluate_javascript(state->view, script.c_str(), static_cast<gssize>(script.size()),
                                                nullptr, nullptr, nullptr, nullptr, nullptr);
        });
    }

    App& app_;
    std::weak_ptr<ViewState> view_;
    std::uint64_t generation_;
};

std::shared_ptr<ChannelSink> channel_sink(App& app, const std::shared_ptr<ViewState>& view) {
    if (!view->sink || view->sink_generation != view->generation) {
        view->sink = std::make_shared<ViewChannelSink>(app, view, view->generation);
        view->sink_generation = view->generation;
    }
    return view->sink;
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
    auto* state = static_cast<BridgeState*>(data);
    HttpRequest http = read_request(request);
    auto view = state->find(webkit_uri_scheme_request_get_web_view(request));
    if (view && !view->view)
        view = nullptr;
    auto known_key = [state](const std::string& key) { return state->dispatcher.context_of(key).has_value(); };
    auto read = read_primary_request(http, view != nullptr, known_key);
    if (std::holds_alternative<Preflight>(read)) {
        finish_scheme_request(request, preflight_response());
        return;
    }
    if (auto* refusal = std::get_if<Refusal>(&read)) {
        finish_scheme_request(request, refusal_response(*refusal));
        return;
    }
    auto park = [&] {
        // No answer while the page lives; the request is let go with it.
        GRef<WebKitURISchemeRequest> held = GRef<WebKitURISchemeRequest>::ref(request);
        view->park([held] {
            GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "dropped"));
            webkit_uri_scheme_request_finish_error(held.get(), error.get());
        });
    };
    if (std::holds_alternative<Dropped>(read)) {
        Dispatcher::report_wrong_key();
        park();
        return;
    }
    auto& primary = std::get<PrimaryCall>(read);
    App& app = state->dispatcher.app();
    std::string command = primary.call.command;
    auto responder = std::make_shared<SchemeResponder>(app, request, command);
    CallSite site{view->label, view->label, primary.origin, Road::Primary};
    auto sink = channel_sink(app, view);
    if (state->dispatcher.dispatch(std::move(primary.call), site, CallPlumbing{responder, view->resources, sink}) ==
        Admission::WrongKey) {
        responder->abandon();
        park();
    }
}

struct MessageContext {
    BridgeState* state;
    std::weak_ptr<ViewState> view;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* context = static_cast<MessageContext*>(data);
    auto view = context->view.lock();
    ReplyPtr held = hold_reply(reply);
    if (!view || !view->view || !jsc_value_is_string(value))
        return TRUE; // not a call of the bridge: no answer
    GCharPtr text(jsc_value_to_string(value));
    Dispatcher& dispatcher = context->state->dispatcher;
    // The key first: nothing of a call with a wrong key is read or logged.
    auto envelope = split_fallback_envelope(text.get());
    if (!envelope || !dispatcher.context_of(std::string(envelope->key))) {
        Dispatcher::report_wrong_key();
        view->park([held] {});
        return TRUE;
    }
    App& app = dispatcher.app();
    auto call = read_fallback_body(envelope->body);
    if (!call) {
        // A call of a page that holds the key is always answered.
        ScriptReplyResponder(app, held, jsc_value_get_context(value), "").reject(Json(call.error().message));
        return TRUE;
    }
    call->invoke_key = std::string(envelope->key);
    std::string command = call->command;
    auto responder = std::make_shared<ScriptReplyResponder>(app, held, jsc_value_get_context(value), command);
    // The relay read the sender's origin when it sent the message: by now
    // another page may have committed in the view.
    CallSite site{view->label, view->label, std::string(envelope->origin), Road::Fallback};
    auto sink = channel_sink(app, view);
    if (dispatcher.dispatch(std::move(call).value(), site, CallPlumbing{responder, view->resources, sink}) ==
        Admission::WrongKey) {
        responder->abandon();
        view->park([held] {});
    }
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED)
        return;
    auto* view = static_cast<ViewState*>(data);
    view->generation++;
    view->release_parked();
}

} // namespace

void add_page_script(WebKitUserContentManager* manager, std::string_view source, const std::string& origin) {
    // The document's own origin, not its address: a sandboxed document of
    // the origin has an opaque one and gets nothing.
    std::string text = "if (self.origin === " + json_text(Json(origin)) + ") {\n" + std::string(source) + "\n}\n";
    std::string pattern = user_script_pattern(origin);
    const char* allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

namespace {

// The relay of the fallback road, in the shell's own script world.
void add_relay_script(WebKitUserContentManager* manager, const std::string& origin) {
    std::string text = relay_script(origin);
    std::string pattern = user_script_pattern(origin);
    const char* allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new_for_world(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                                std::string(kRelayWorld).c_str(), allow, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

} // namespace

std::string relay_script(std::string_view page_origin) {
    std::string script(embedded::web_bridge_relay_js);
    replace_placeholder(script, kOriginPlaceholder, std::string(page_origin));
    return script;
}

std::string bridge_script(std::string_view invoke_key, std::string_view page_origin) {
    std::string script(embedded::web_bridge_js);
    replace_placeholder(script, kKeyPlaceholder, std::string(invoke_key));
    replace_placeholder(script, kOriginPlaceholder, std::string(page_origin));
    return script;
}

void register_bridge_scheme(WebKitWebContext* context, BridgeHost& host) {
    host.state = std::make_shared<BridgeState>(host.app, host.services, host.commands);
    webkit_web_context_register_uri_scheme(context, std::string(kIpcScheme).c_str(), on_ipc_request, host.state.get(),
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kIpcScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kIpcScheme).c_str());
}

void attach_bridge(WebKitWebView* view, const std::string& window_label, BridgeHost& host) {
    if (!host.state) {
        ORVANE_ERROR(kTarget, "the bridge scheme was not registered before a web view was attached");
        return;
    }
    auto state = std::make_shared<ViewState>();
    state->view = view;
    state->label = window_label;
    host.state->views[view] = state;

    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    // Only the top-level documents of the shell's own pages and of the live
    // site get the bridge, each kind with a key of its own; a document of any
    // other origin, or a frame, gets neither a key nor any script of ours.
    // The bridge first, then each service's page script in registration
    // order, then the global API scripts.
    const Context& context = host.app.context();
    for (PageContext kind : {PageContext::Local, PageContext::Live}) {
        std::string origin = host.state->dispatcher.origin_of_context(kind);
        if (origin.empty())
            continue; // a production origin that is no URL has no pages
        add_relay_script(manager, origin);
        add_page_script(manager, bridge_script(host.app.invoke_keys().of(kind), origin), origin);
        for (const auto& service : host.services.all())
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
    auto* message_context = new MessageContext{host.state.get(), state};
    g_signal_connect_data(
        manager, ("script-message-with-reply-received::" + std::string(kScriptMessageHandler)).c_str(),
        G_CALLBACK(on_script_message), message_context,
        [](gpointer data, GClosure*) { delete static_cast<MessageContext*>(data); }, G_CONNECT_DEFAULT);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state.get());
    g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* gone = static_cast<ViewState*>(data);
                         gone->view = nullptr;
                         gone->release_parked();
                     }),
                     state.get());

    // The view's records and unanswered calls go with it.
    auto* weak_host = new std::weak_ptr<BridgeState>(host.state);
    g_object_weak_ref(
        G_OBJECT(view),
        [](gpointer data, GObject* gone) {
            auto* holder = static_cast<std::weak_ptr<BridgeState>*>(data);
            if (auto bridge = holder->lock()) {
                auto it = bridge->views.find(reinterpret_cast<WebKitWebView*>(gone));
                if (it != bridge->views.end()) {
                    it->second->view = nullptr;
                    it->second->release_parked();
                    bridge->views.erase(it);
                }
            }
            delete holder;
        },
        weak_host);
}

} // namespace orvane::web
