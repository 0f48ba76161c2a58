#include "web/dispatcher.h"

#include "base/memory_release.h"
#include "core/args.h"

#include "web/app_scheme.h"

#include <sodium.h>

#include <array>
#include <cstdio>

namespace orvane::web {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

bool same_key(const std::string& given, const std::string& expected) {
    // Constant time over the expected key's length, so the comparison says
    // nothing about how much of a guess was right.
    if (given.size() != expected.size())
        return false;
    return sodium_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

std::string not_found(std::string_view full_name) {
    return "Command " + std::string(full_name) + " not found";
}

void handle_core(Invocation& call, std::string_view area) {
    if (area == "resources" && call.command == "close") {
        auto rid = args::required<std::uint32_t>(call, "rid");
        if (!rid) {
            call.reject(rid.error().message);
            return;
        }
        if (!call.resources) {
            call.reject(ResourceTable::invalid(*rid).message);
            return;
        }
        call.settle(call.resources->close(*rid));
        return;
    }
    // The shell offers no other command of the framework's areas.
    call.reject(not_found(call.full_name));
}

// A call in flight holds one of its page's places until it is answered,
// forgotten or dropped.
class InFlight final : public Responder {
  public:
    InFlight(std::shared_ptr<Responder> inner, std::shared_ptr<PageCalls> page)
        : inner_(std::move(inner)), page_(std::move(page)) {}
    ~InFlight() override {
        inner_.reset();
        if (page_->release())
            release_memory_soon();
    }
    void resolve(ReplyBody body) override { inner_->resolve(std::move(body)); }
    void reject(Json error) override { inner_->reject(std::move(error)); }
    void resolve_ordered(OrderedJson body) override { inner_->resolve_ordered(std::move(body)); }
    void resolve_json_text(std::string text) override { inner_->resolve_json_text(std::move(text)); }
    void forget() override { inner_->forget(); }

  private:
    std::shared_ptr<Responder> inner_;
    std::shared_ptr<PageCalls> page_;
};

} // namespace

bool is_core_area(std::string_view service) {
    static constexpr std::array<std::string_view, 9> kAreas = {"app",       "event", "image",   "menu",  "path",
                                                               "resources", "tray",  "webview", "window"};
    return std::find(kAreas.begin(), kAreas.end(), service) != kAreas.end();
}

std::optional<PageContext> Dispatcher::context_of(const std::string& key) const {
    const InvokeKeys& keys = app_.invoke_keys();
    // Both are compared whatever the first one said.
    bool local = same_key(key, keys.local);
    bool live = same_key(key, keys.live);
    if (local)
        return PageContext::Local;
    if (live)
        return PageContext::Live;
    return std::nullopt;
}

std::string Dispatcher::origin_of_context(PageContext context) const {
    return context == PageContext::Local ? std::string(kAppOrigin) : production_origin_;
}

bool Dispatcher::comes_from(const std::string& origin, PageContext context) const {
    std::string expected = origin_of_context(context);
    if (origin == expected)
        return self_origin_[context == PageContext::Local ? 0 : 1];
    return has_origin(origin, expected);
}

void Dispatcher::report_wrong_key() {
    std::fputs("orvane: dropped a page call that carried a wrong invoke key\n", stderr);
    std::fflush(stderr);
}

std::optional<PageContext> Dispatcher::judge_key(const std::string& key) const {
    auto context = context_of(key);
    if (!context)
        report_wrong_key();
    return context;
}

void Dispatcher::dispatch(IpcCall ipc, const CallSite& site, CallPlumbing plumbing) {
    // 1. The page's bound: a page that floods the bridge is told so at once,
    // and what it has in flight goes on.
    if (plumbing.page && !plumbing.page->admit()) {
        plumbing.responder->reject(Json(std::string(kTooManyCalls)));
        return;
    }

    // 2. The caller.
    Invocation call;
    call.full_name = ipc.command;
    call.command = ipc.command;
    call.payload = std::move(ipc.payload);
    call.caller.window_label = site.window_label;
    call.caller.webview_label = site.webview_label;
    // The key alone proves nothing about who holds it: the caller counts as
    // the kind of page the key was given to only when the engine's evidence
    // of its origin agrees. A sandboxed document of the live site (an opaque
    // origin, "null") or a page that came by a leaked key is a stranger.
    call.caller.origin = site.origin;
    const bool trusted = comes_from(site.origin, ipc.context);
    call.caller.local = trusted && ipc.context == PageContext::Local && acl::is_local_url(site.origin);
    call.responder = plumbing.page ? std::make_shared<InFlight>(std::move(plumbing.responder), plumbing.page)
                                   : std::move(plumbing.responder);
    call.resources = std::move(plumbing.resources);
    call.channels = std::move(plumbing.channels);
    call.page = std::move(plumbing.page);

    try {
        route(call, trusted);
    } catch (const std::exception& e) {
        // Commands answer with values; a throw is a fault, still answered.
        call.reject(e.what());
    }
}

void Dispatcher::route(Invocation& call, bool trusted) {
    const std::string& name = call.full_name;
    if (name.compare(0, kPluginPrefix.size(), kPluginPrefix) != 0) {
        // An own command: no permissions, but only the shell's own pages and
        // the live site may call it; they alone are trusted with the tokens.
        if (!trusted) {
            const std::string& origin = call.caller.origin;
            call.reject("Command " + name + " not allowed from origin " + (origin.empty() ? "(none)" : origin));
            return;
        }
        if (!commands_ || !commands_(app_, call)) {
            if (!call.answered())
                call.reject(not_found(name));
        }
        return;
    }

    // 4. The capability check, with the full name as the key.
    std::string_view rest = std::string_view(name).substr(kPluginPrefix.size());
    auto bar = rest.find('|');
    std::string service(bar == std::string_view::npos ? rest : rest.substr(0, bar));
    acl::Caller caller{call.caller.window_label, call.caller.webview_label, call.caller.local, call.caller.origin};
    auto grant = acl_ ? acl_->check(name, service, caller) : Result<acl::Grant>(make_error(acl::not_allowed(name)));
    if (!grant || bar == std::string_view::npos) {
        call.reject(acl::not_allowed(name));
        return;
    }
    call.caller.scope_allow = std::move(grant->scopes.allow);
    call.caller.scope_deny = std::move(grant->scopes.deny);
    call.command = std::string(rest.substr(bar + 1));

    // 5. Routing.
    if (is_core_area(service)) {
        handle_core(call, service);
        return;
    }
    Service* target = services_.find(service);
    if (!target) {
        call.reject("plugin " + service + " not found");
        return;
    }
    if (!target->handle(app_, call) && !call.answered())
        call.reject(not_found(name));
}

} // namespace orvane::web
