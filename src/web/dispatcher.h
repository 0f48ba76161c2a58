#pragma once

// Native dispatch of a page call: invoke-key check, capability check for
// service commands, routing, and the answer through the call's responder.
// Free of WebKit, so unit tests drive it directly.

#include "core/app.h"
#include "core/invocation.h"
#include "core/service_registry.h"
#include "web/acl.h"
#include "web/ipc_request.h"
#include "web/page_origin.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvane::web {

// The application's own commands; false when the name is unknown.
using CommandHandler = std::function<bool(App&, Invocation&)>;

// The two roads a call comes by: a POST to the bridge's scheme, or a script
// message.
enum class Road { Primary, Fallback };

// Where a call came from: the calling window and web view, and the calling
// document's own origin as the engine attests it: on the primary road the
// engine-set Origin header, on the fallback road the origin that the relay
// read in the sending document when it sent the message (the relay runs in a
// script world of its own that page scripts cannot reach, and only it can
// post to the handler). A late message is so judged by the page that sent it.
struct CallSite {
    std::string window_label;
    std::string webview_label;
    std::string origin;
    Road road = Road::Primary;
};

// What a page call is answered through, and the web view's own state.
struct CallPlumbing {
    std::shared_ptr<Responder> responder;
    std::shared_ptr<ResourceTable> resources;
    std::shared_ptr<ChannelSink> channels;
    // The calls of the page that made it; none for calls without a page.
    std::shared_ptr<PageCalls> page;
};

// A page may have this many calls in flight (accepted, not yet answered);
// the next is refused at once with kTooManyCalls, and no other page's calls
// are touched.
inline constexpr std::size_t kMaxCallsInFlight = 10000;
inline constexpr std::string_view kTooManyCalls = "too many calls in flight";

class Dispatcher {
  public:
    Dispatcher(App& app, const ServiceRegistry& services, CommandHandler commands, std::shared_ptr<acl::Acl> acl)
        : app_(app), services_(services), commands_(std::move(commands)), acl_(std::move(acl)),
          production_origin_(app.context().live_origin),
          self_origin_{has_origin(origin_of_context(PageContext::Local), origin_of_context(PageContext::Local)),
                       has_origin(production_origin_, production_origin_)} {}

    // A call whose key was judged (judge_key) is answered exactly once
    // through its responder, now or later (one past its page's bound at
    // once, with kTooManyCalls), unless its page goes first.
    void dispatch(IpcCall call, const CallSite& site, CallPlumbing plumbing);

    // The kind of page a key was given to, if it is one of this run's keys.
    std::optional<PageContext> context_of(const std::string& key) const;
    // The same, the one judgement of a call's key on either road: a call
    // with a wrong key is dropped without an answer, and one line on
    // standard error says so, naming neither key.
    std::optional<PageContext> judge_key(const std::string& key) const;
    // The origin of the pages of a kind.
    std::string origin_of_context(PageContext context) const;
    // The one line a dropped call leaves, on standard error.
    static void report_wrong_key();

    App& app() { return app_; }

  private:
    void route(Invocation& call, bool trusted);
    // has_origin(origin, origin_of_context(context)), without parsing the
    // Origin header when it is the expected origin word for word.
    bool comes_from(const std::string& origin, PageContext context) const;

    App& app_;
    const ServiceRegistry& services_;
    CommandHandler commands_;
    std::shared_ptr<acl::Acl> acl_;
    std::string production_origin_;
    // Whether each kind's own origin passes has_origin against itself.
    std::array<bool, 2> self_origin_;
};

// The framework's own areas ("plugin:window|...", "plugin:resources|close").
bool is_core_area(std::string_view service);

} // namespace orvane::web
