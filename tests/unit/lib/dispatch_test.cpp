// Calls through the dispatcher as a page makes them: own commands, argument
// decoding errors, routing failures and the capability check by origin.

#include "test_support.h"

#include "core/config.h"
#include "lib/setup.h"
#include "services/log/log_service.h"
#include "shell/application.h"
#include "web/dispatcher.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::web;
using orvane::testing::Answer;
using orvane::testing::FakeApp;

namespace {

// A desktop service that answers later from a worker, as real ones do.
class EchoOsService final : public Service {
  public:
    std::string_view name() const override { return "os"; }
    // The command comes without its "plugin:os|" part: the page's "plugin:os|platform" arrives
    // here as "platform". False tells the dispatcher that this service did not take the call, and
    // nothing may have answered it by then.
    bool handle(App& app, Invocation& call) override {
        if (call.command != "platform")
            return false;
        // The task holds its own copy of the call, because handle() returns before the worker runs
        // and the reference would dangle. It is mutable so that resolve() may change that copy.
        app.spawn([call]() mutable { call.resolve(Json("linux")); });
        return true;
    }
};

// gtest builds a new fixture for each test, so keys, resource ids and services are not carried
// from one test to the next. The own commands and the permission table are the real ones; only the
// services are cut down to log and os, which is why a permitted call to opener ends in "plugin
// opener not found".
class DispatchTest : public ::testing::Test {
  protected:
    DispatchTest() {
        services.add(std::make_unique<services::LogService>());
        services.add(std::make_unique<EchoOsService>());
        dispatcher = std::make_unique<Dispatcher>(app, services, handle_own_command, web::acl::Acl::compiled());
    }

    // The answer as JSON text, or "<none>" when the call was not answered.
    // Without a key the call carries the key of its origin's kind of page.
    std::pair<bool, std::string> call(const std::string& command, Payload payload, const std::string& origin,
                                      const std::string& window = "main", std::string key = "",
                                      Road road = Road::Primary) {
        // An empty key means "choose by origin": an origin that starts with "orvane:" gets the
        // local key, and any other, a stranger's included, gets the live one. An empty key itself
        // can therefore not be tried through this helper; EachKindOfPageHasAKeyOfItsOwn asks the
        // dispatcher directly.
        IpcCall ipc;
        ipc.command = command;
        ipc.payload = std::move(payload);
        ipc.callback = 1;
        ipc.error = 2;
        // As both roads do: the key judged once, before anything else.
        auto context = dispatcher->judge_key(!key.empty()                    ? key
                                             : origin.starts_with("orvane:") ? app.invoke_keys().local
                                                                             : app.invoke_keys().live);
        if (!context)
            return {false, "<dropped>"};
        ipc.context = *context;
        // Shared with the call, since a worker may still answer after the wait below has given up
        // and this function has returned.
        auto answer = std::make_shared<Answer>();
        dispatcher->dispatch(std::move(ipc), CallSite{window, window, origin, road},
                             CallPlumbing{answer, resources, nullptr});
        if (!answer->wait(std::chrono::seconds(60)))
            return {false, "<none>"};
        EXPECT_EQ(answer->count(), 1) << command;
        return {answer->ok(), answer->text()};
    }

    FakeApp app;
    ServiceRegistry services;
    std::shared_ptr<ResourceTable> resources = std::make_shared<ResourceTable>();
    // Declared last and so destroyed first, while the app, the services and the resource table it
    // was set up with still exist.
    std::unique_ptr<Dispatcher> dispatcher;
};

// Compared as whole text with what origin_of_context gives, so it carries no trailing slash.
const std::string kLocal = "orvane://localhost";
// The test build's live site (a loopback http origin).
const std::string kLive(config::deployment().production_origin);

// Error and answer texts are compared in their JSON form, so quoted("linux").dump() is the seven
// characters "linux" with its quotation marks. Escaping is left to the JSON library and not
// written out by hand in each row.
Json quoted(const std::string& text) {
    return Json(text);
}

} // namespace

// Every row is sent from the main window on the primary road with the key that fits its origin, so
// what differs is the command, its payload and the caller's origin.
TEST_F(DispatchTest, TableOfCalls) {
    struct Case {
        std::string command;
        Payload payload;
        std::string origin;
        bool ok;
        std::string answer; // JSON text
    };
    // The texts also fix the order of the checks. For orvane_token_save an empty object is blamed
    // on tenantId, and one holding only tenantId on partyId, so arguments are decoded in turn and
    // the first bad one is reported. Empty strings decode well and are refused later by the
    // command itself, with a text of its own. An unknown service is refused by the permission
    // check before anyone looks for the service.
    const std::vector<Case> cases = {
        {"orvane_app_info", Json{{"ignored", 1}}, kLive, true,
         R"({"name":"orvane-desktop","version":"0.1.0","os":"linux","arch":"x86_64","token_policy":{"access_lifetime_seconds":900,"refresh_lifetime_seconds":2592000,"idle_max_seconds":2592000,"hard_max_seconds":7776000}})"},
        {"orvane_app_info", Bytes{1, 2, 3}, kLocal, true, ""},
        {"orvane_token_load", Json::object(), kLive, false,
         quoted("invalid args `tenantId` for command `orvane_token_load`: command orvane_token_load missing required "
                "key tenantId")
             .dump()},
        {"orvane_token_save", Json{{"tenantId", "t"}}, kLive, false,
         quoted("invalid args `partyId` for command `orvane_token_save`: command orvane_token_save missing required "
                "key partyId")
             .dump()},
        {"orvane_token_save", Json::object(), kLive, false,
         quoted("invalid args `tenantId` for command `orvane_token_save`: command orvane_token_save missing required "
                "key tenantId")
             .dump()},
        {"orvane_token_save", Json{{"tenantId", "t"}, {"partyId", "p"}, {"refreshToken", nullptr}}, kLive, false,
         quoted("invalid args `refreshToken` for command `orvane_token_save`: invalid type: null, expected a string")
             .dump()},
        {"orvane_token_save", Json{{"tenantId", 7}, {"partyId", "p"}, {"refreshToken", "r"}}, kLive, false,
         quoted("invalid args `tenantId` for command `orvane_token_save`: invalid type: integer `7`, expected a string")
             .dump()},
        {"orvane_token_save", Json{{"tenantId", ""}, {"partyId", "p"}, {"refreshToken", "r"}}, kLive, false,
         quoted("tenant_id and party_id required").dump()},
        {"orvane_token_save", Json{{"tenantId", "t"}, {"partyId", ""}, {"refreshToken", "r"}}, kLive, false,
         quoted("tenant_id and party_id required").dump()},
        {"orvane_token_clear", Bytes{1}, kLive, false,
         quoted("invalid args `tenantId` for command `orvane_token_clear`: command orvane_token_clear expected a value "
                "for key tenantId but the IPC call used a bytes payload")
             .dump()},
        {"orvane_token_list", Json::object(), kLive, false, quoted("Command orvane_token_list not found").dump()},
        {"plugin:nosuch|x", Json::object(), kLocal, false, quoted("Command plugin:nosuch|x not allowed by ACL").dump()},
        {"plugin:os|platform", Json::object(), kLive, false,
         quoted("Command plugin:os|platform not allowed by ACL").dump()},
        {"plugin:opener|open_url", Json::object(), kLive, false,
         quoted("Command plugin:opener|open_url not allowed by ACL").dump()},
        {"plugin:os|hostname", Json::object(), kLocal, false,
         quoted("Command plugin:os|hostname not allowed by ACL").dump()},
        {"plugin:os|platform", Json::object(), kLocal, true, quoted("linux").dump()},
        {"plugin:os|platform", Json::object(), "orvane://localhost/e2e/runner.html", true, quoted("linux").dump()},
        // Allowed by the table, but no such service is registered here.
        {"plugin:opener|open_url", Json::object(), kLocal, false, quoted("plugin opener not found").dump()},
        {"plugin:window|title", Json::object(), kLocal, false, quoted("Command plugin:window|title not found").dump()},
        {"plugin:resources|close", Json{{"rid", 77}}, kLocal, false, quoted("The resource id 77 is invalid.").dump()},
        {"plugin:resources|close", Json{{"rid", 77}}, kLive, false,
         quoted("Command plugin:resources|close not allowed by ACL").dump()},
        {"plugin:log|log", Json{{"level", 3}, {"message", "from a page"}}, kLocal, true, "null"},
        {"plugin:log|log", Json{{"level", 6}, {"message", "m"}}, kLocal, false,
         quoted("invalid args `level` for command `log`: invalid value: integer `6`, expected one of: 1, 2, 3, 4, 5")
             .dump()},
        {"plugin:log|log", Json{{"level", 0}, {"message", "m"}}, kLocal, false,
         quoted("invalid args `level` for command `log`: invalid value: integer `0`, expected one of: 1, 2, 3, 4, 5")
             .dump()},
        {"plugin:log|log", Json{{"level", 3}, {"message", "m"}}, kLive, false,
         quoted("Command plugin:log|log not allowed by ACL").dump()},
    };
    for (const auto& c : cases) {
        auto [ok, answer] = call(c.command, c.payload, c.origin);
        EXPECT_EQ(ok, c.ok) << c.command << " from " << c.origin << ": " << answer;
        // An empty expectation leaves the text unchecked. The orvane_app_info row with a bytes
        // payload uses this: it only shows that a command without arguments accepts such a
        // payload.
        if (!c.answer.empty()) {
            EXPECT_EQ(answer, c.answer) << c.command << " from " << c.origin;
        }
    }
}

TEST_F(DispatchTest, OtherWindowIsRefusedServiceCommands) {
    // Origin and key are those of a call that succeeds in TableOfCalls; only the window label
    // differs, so the refusal can come from nothing else.
    auto [ok, answer] = call("plugin:os|platform", Json::object(), kLocal, "settings");
    EXPECT_FALSE(ok);
    EXPECT_EQ(answer, quoted("Command plugin:os|platform not allowed by ACL").dump());
    // Own commands carry no permissions, in any window.
    EXPECT_TRUE(call("orvane_app_info", Json::object(), kLocal, "settings").first);
}

TEST_F(DispatchTest, WrongInvokeKeyIsDroppedWithOneStderrLineNamingNoKey) {
    // One long key and one of a single character are tried, since both must be dropped in the same
    // way and neither may reach a command.
    const std::string forged = "ZZZZZZZZZZZZZZZZZZZZ";
    ::testing::internal::CaptureStderr();
    auto result = call("orvane_app_info", Json::object(), kLive, "main", forged);
    auto short_key = call("orvane_app_info", Json::object(), kLive, "main", "x");
    // Reading the text also ends the capture, so it has to follow both calls.
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.second, "<dropped>");
    EXPECT_EQ(short_key.second, "<dropped>");
    // Two dropped calls make two line ends. Anything else written to stderr on the way would break
    // this count.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);
    EXPECT_NE(err.find("wrong invoke key"), std::string::npos);
    // Neither the key that was sent nor the two real ones may show up in the log line, where other
    // programs or people could read them.
    EXPECT_EQ(err.find(forged), std::string::npos);
    EXPECT_EQ(err.find(app.invoke_keys().local), std::string::npos);
    EXPECT_EQ(err.find(app.invoke_keys().live), std::string::npos);
}

// The shell's own commands answer its own pages and the live site only: on
// the primary road by the engine-set Origin header, on the fallback road by
// the kind of page the call's key was given to.
TEST_F(DispatchTest, OwnCommandsJudgeTheirCaller) {
    const std::string local_key = app.invoke_keys().local;
    const std::string live_key = app.invoke_keys().live;
    // Complete and well formed, as are the load and clear payloads below, so a refusal is due to
    // the caller and not to a missing argument.
    const std::string save = R"({"tenantId":"t","partyId":"p","refreshToken":"planted"})";
    // Builds the refusal of an own command, which names the origin. A caller with an empty origin
    // is named "(none)", so those rows pass that text here. Service commands are refused with the
    // permission text instead.
    auto refused = [](const std::string& command, const std::string& origin) {
        return quoted("Command " + command + " not allowed from origin " + origin).dump();
    };
    struct Case {
        Road road;
        std::string origin; // the Origin header, or the origin the relay read in the sender
        std::string key;
        std::string command;
        std::string payload;
        std::string answer; // JSON text; empty: answered ok
    };
    // Origins are matched whole. The row that puts "https" before kLive.substr(4) swaps only the
    // scheme: substr(4) cuts the four letters of "http" and keeps "://" with host and port. It
    // relies on the test build's live origin starting with "http:".
    const std::vector<Case> cases = {
        {Road::Primary, kLive, live_key, "orvane_app_info", "{}", ""},
        {Road::Primary, kLocal, local_key, "orvane_app_info", "{}", ""},
        // A key in a page of another kind than it was given to has leaked: the
        // page is judged a stranger, even the shell's own.
        {Road::Primary, kLocal, live_key, "orvane_app_info", "{}", refused("orvane_app_info", kLocal)},
        {Road::Primary, kLocal, live_key, "plugin:os|platform", "{}",
         quoted("Command plugin:os|platform not allowed by ACL").dump()},
        {Road::Primary, kLive, local_key, "orvane_app_info", "{}", refused("orvane_app_info", kLive)},
        {Road::Primary, "https://evil.example", live_key, "orvane_token_load", R"({"tenantId":"t","partyId":"p"})",
         refused("orvane_token_load", "https://evil.example")},
        {Road::Primary, "https://evil.example", live_key, "orvane_token_save", save,
         refused("orvane_token_save", "https://evil.example")},
        {Road::Primary, "https://evil.example", live_key, "orvane_token_clear", R"({"tenantId":"t","partyId":"p"})",
         refused("orvane_token_clear", "https://evil.example")},
        {Road::Primary, "http://127.0.0.1:47802", live_key, "orvane_app_info", "{}",
         refused("orvane_app_info", "http://127.0.0.1:47802")},
        {Road::Primary, "https" + kLive.substr(4), live_key, "orvane_app_info", "{}",
         refused("orvane_app_info", "https" + kLive.substr(4))},
        {Road::Primary, "null", live_key, "orvane_app_info", "{}", refused("orvane_app_info", "null")},
        {Road::Primary, "", live_key, "orvane_app_info", "{}", refused("orvane_app_info", "(none)")},
        {Road::Primary, "https://evil.example", live_key, "plugin:os|platform", "{}",
         quoted("Command plugin:os|platform not allowed by ACL").dump()},
        // On the fallback road the key alone never makes a caller the live
        // site: a sandboxed document of the live site ("null") or another
        // origin that holds the key is refused as any stranger is.
        {Road::Fallback, kLive, live_key, "orvane_app_info", "{}", ""},
        {Road::Fallback, kLocal, local_key, "plugin:os|platform", "{}", ""},
        {Road::Fallback, "null", live_key, "orvane_token_load", R"({"tenantId":"t","partyId":"p"})",
         refused("orvane_token_load", "null")},
        {Road::Fallback, "null", live_key, "orvane_token_save", save, refused("orvane_token_save", "null")},
        {Road::Fallback, "https://evil.example", live_key, "orvane_app_info", "{}",
         refused("orvane_app_info", "https://evil.example")},
        {Road::Fallback, "https://evil.example", live_key, "plugin:os|platform", "{}",
         quoted("Command plugin:os|platform not allowed by ACL").dump()},
        {Road::Fallback, kLive, local_key, "plugin:os|platform", "{}",
         quoted("Command plugin:os|platform not allowed by ACL").dump()},
        {Road::Fallback, "", local_key, "orvane_app_info", "{}", refused("orvane_app_info", "(none)")},
    };
    for (const auto& c : cases) {
        // Each row names its key, so the helper's choice by origin never comes into play and
        // mismatched pairs get through to the dispatcher. The payload is kept as text in the table
        // and parsed here.
        auto [ok, answer] = call(c.command, Json::parse(c.payload), c.origin, "main", c.key, c.road);
        std::string where = c.command + " from \"" + c.origin + "\" on the " +
                            (c.road == Road::Primary ? "primary" : "fallback") + " road";
        // Here an empty answer means success, while in TableOfCalls it only means that the text is
        // not compared.
        if (c.answer.empty()) {
            EXPECT_TRUE(ok) << where << ": " << answer;
        } else {
            EXPECT_FALSE(ok) << where;
            EXPECT_EQ(answer, c.answer) << where;
        }
    }
}

TEST_F(DispatchTest, EachKindOfPageHasAKeyOfItsOwn) {
    EXPECT_EQ(dispatcher->context_of(app.invoke_keys().local), PageContext::Local);
    EXPECT_EQ(dispatcher->context_of(app.invoke_keys().live), PageContext::Live);
    EXPECT_EQ(dispatcher->context_of(""), std::nullopt);
    // The live key without its first character: a part of a key must not be taken for the key.
    EXPECT_EQ(dispatcher->context_of(app.invoke_keys().live.substr(1)), std::nullopt);
    EXPECT_EQ(dispatcher->origin_of_context(PageContext::Local), kLocal);
    EXPECT_EQ(dispatcher->origin_of_context(PageContext::Live), kLive);

    // Every start draws two distinct keys of 20 Z85 characters.
    Builder first, second;
    for (const auto* keys : {&first.invoke_keys, &second.invoke_keys}) {
        EXPECT_EQ(keys->local.size(), 20u);
        EXPECT_EQ(keys->live.size(), 20u);
        EXPECT_NE(keys->local, keys->live);
    }
    // Each Builder draws its own pair, so a key fixed in the code would fail here. With 85
    // possible characters in each of 20 places there are more than 10^38 keys, so evenly drawn
    // ones will not match by chance.
    EXPECT_NE(first.invoke_keys.local, second.invoke_keys.local);
    EXPECT_NE(first.invoke_keys.live, second.invoke_keys.live);
}

TEST_F(DispatchTest, CallerIsTakenFromTheCallSiteOnly) {
    // Payload members that look like an origin change nothing.
    auto [ok, answer] = call("plugin:os|platform", Json{{"origin", kLocal}, {"url", kLocal}}, kLive);
    // The same command from kLocal is answered in TableOfCalls, so believing either payload member
    // would turn this into a success.
    EXPECT_FALSE(ok);
    EXPECT_EQ(answer, quoted("Command plugin:os|platform not allowed by ACL").dump());
}

namespace {
// The table only needs something to hold under an id, so the resource has no content.
struct Record : Resource {};
} // namespace

TEST_F(DispatchTest, ResourceCloseReleasesOnce) {
    // Added straight to the table that call() hands to the dispatcher, so the id is one the page's
    // close command can find.
    std::uint32_t rid = resources->add(std::make_shared<Record>());
    auto first = call("plugin:resources|close", Json{{"rid", rid}}, kLocal);
    EXPECT_TRUE(first.first);
    EXPECT_EQ(first.second, "null");
    auto second = call("plugin:resources|close", Json{{"rid", rid}}, kLocal);
    // The first close took the entry out of the table, so the same id is now refused just as one
    // that was never given out.
    EXPECT_FALSE(second.first);
    EXPECT_EQ(second.second, quoted("The resource id " + std::to_string(rid) + " is invalid.").dump());
    auto missing = call("plugin:resources|close", Json::object(), kLocal);
    EXPECT_EQ(missing.second,
              quoted("invalid args `rid` for command `close`: command close missing required key rid").dump());
}

TEST_F(DispatchTest, ConcurrentAsyncAnswersEachReachTheirOwnCall) {
    std::vector<std::shared_ptr<Answer>> answers;
    // All calls are sent before the first wait, so workers can be answering early ones while later
    // ones are still being dispatched. The call() helper would not do, as it waits for each answer
    // in turn.
    for (int i = 0; i < 50; ++i) {
        auto answer = std::make_shared<Answer>();
        IpcCall ipc;
        ipc.command = "plugin:os|platform";
        // Set by hand because judge_key is not used here. It has to agree with the kLocal origin
        // below, or the page would be judged a stranger.
        ipc.context = PageContext::Local;
        dispatcher->dispatch(std::move(ipc), CallSite{"main", "main", kLocal},
                             CallPlumbing{answer, resources, nullptr});
        answers.push_back(answer);
    }
    for (auto& answer : answers) {
        ASSERT_TRUE(answer->wait(std::chrono::seconds(60)));
        EXPECT_TRUE(answer->ok());
        EXPECT_EQ(answer->text(), "\"linux\"");
        // All answers read the same, so the text cannot show a mix-up. The count does: an answer
        // that went to the wrong call would make two there and leave its own call waiting until
        // the timeout.
        EXPECT_EQ(answer->count(), 1);
    }
}

namespace {

// Own commands held unanswered until the test lets them go, as a keyring
// that takes its time holds them.
struct Held {
    std::mutex mutex;
    std::vector<Invocation> calls;
    CommandHandler handler() {
        // The handler keeps a pointer to this object, so a Held must outlive the dispatcher that
        // uses it; tests declare it first.
        return [this](App&, Invocation& call) {
            std::lock_guard lock(mutex);
            // Moving the call out keeps it open after the handler returns, and with it the place
            // it takes up in its page's count. Returning true says the command was taken, though
            // nobody has answered it yet.
            calls.push_back(std::move(call));
            return true;
        };
    }
};

// Sends one token load for the given page and returns without waiting, so a test can look at calls
// that are still open. No arguments are given: a held command never reads them, and the real one
// answers that tenantId is missing.
std::shared_ptr<Answer> send(Dispatcher& dispatcher, App& app, const std::shared_ptr<PageCalls>& page) {
    auto answer = std::make_shared<Answer>();
    IpcCall ipc;
    ipc.command = "orvane_token_load";
    ipc.context = PageContext::Live;
    dispatcher.dispatch(std::move(ipc), CallSite{"main", "main", kLive}, CallPlumbing{answer, nullptr, nullptr, page});
    return answer;
}

} // namespace

TEST_F(DispatchTest, APageHasABoundedNumberOfCallsInFlight) {
    Held held;
    // A dispatcher of its own, with the held handler in place of the real commands, so that calls
    // stay open for as long as the test needs.
    Dispatcher bounded(app, services, held.handler(), web::acl::Acl::compiled());
    auto page = std::make_shared<PageCalls>(3);
    std::vector<std::shared_ptr<Answer>> waiting;
    for (int i = 0; i < 3; ++i)
        waiting.push_back(send(bounded, app, page));
    EXPECT_EQ(page->in_flight(), 3u);
    // The next is refused at once, and reaches no command.
    auto refused = send(bounded, app, page);
    // Checked without a wait: the refusal has to be there when dispatch() returns, and the lines
    // below need it.
    ASSERT_EQ(refused->count(), 1);
    EXPECT_FALSE(refused->ok());
    EXPECT_EQ(refused->text(), quoted(std::string(kTooManyCalls)).dump());
    EXPECT_EQ(held.calls.size(), 3u);
    // Another page's calls are not touched.
    auto other = std::make_shared<PageCalls>(3);
    // This call becomes held.calls[3], so entries 0 to 2 still belong to the first page when they
    // are let go below.
    send(bounded, app, other);
    EXPECT_EQ(held.calls.size(), 4u);
    for (auto& answer : waiting)
        EXPECT_EQ(answer->count(), 0);

    // An answer, a forgotten call and a dropped one each give their place back.
    held.calls[0].resolve(Json(nullptr));
    held.calls[1].forget();
    // Putting an empty Invocation in its place destroys the held one, which must give the place
    // back without resolve() or forget() being called.
    held.calls[2] = Invocation{};
    EXPECT_EQ(waiting[0]->count(), 1);
    EXPECT_EQ(waiting[1]->count(), 0);
    // Three places were taken and three came back in three different ways; one that did not would
    // leave the page a smaller bound for the rest of its life.
    EXPECT_EQ(page->in_flight(), 0u);
    send(bounded, app, page);
    // Three calls of the first page, one of the other and this new one; the refused call never got
    // here.
    EXPECT_EQ(held.calls.size(), 5u);
}

TEST_F(DispatchTest, AKeychainLoadOfAPageThatWentIsDroppedUnanswered) {
    // Loads run one after another in the order they came: by the time the
    // new page's load is answered, the one before it has had its turn.
    auto gone = std::make_shared<PageCalls>(kMaxCallsInFlight);
    auto dropped = send(*dispatcher, app, gone);
    gone->end();
    // A separate count for the new page, so ending the old one does not touch its calls.
    auto shown = std::make_shared<PageCalls>(kMaxCallsInFlight);
    auto answered = send(*dispatcher, app, shown);
    ASSERT_TRUE(answered->wait(std::chrono::seconds(60)));
    EXPECT_EQ(answered->text(),
              quoted("invalid args `tenantId` for command `orvane_token_load`: command orvane_token_load missing "
                     "required key tenantId")
                  .dump());
    // The load of the page that went gets no answer at all, not even an error.
    EXPECT_EQ(dropped->count(), 0);
    // Both places went back.
    for (int i = 0; i < 100 && (gone->in_flight() || shown->in_flight()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above allows up to 100 times 10 ms, about a second, since an answer can be seen
    // shortly before the worker lets go of its call. A place that is still taken after that fails
    // here.
    EXPECT_EQ(gone->in_flight(), 0u);
    EXPECT_EQ(shown->in_flight(), 0u);
}
