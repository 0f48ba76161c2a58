/*
 * Tests notifications at three levels: decoding and mapping of the options as plain functions, the
 * service against a mock notification server on a private D-Bus session bus, and the page script
 * in a bare JavaScript context. In the bus tests the fixture brings up the bus, the test body
 * starts a NotificationServer on it, notify() sends the command, and wait_for_calls() polls the
 * mock for what arrived. The expected values are the printed arguments of each Notify call, so
 * they pin the order and the types as well as the content. The script tests need the fake bridge
 * evaluated before the page script.
 */
#include "base/session_bus.h"
#include "services/notification/notification.h"
#include "services/notification/notification_service.h"

#include "page_script_context.h"
#include "private_bus.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <thread>

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::call;
using testing::FakeApp;
using testing::PrivateBus;
using testing::ScopedEnv;
using testing::settled;

// The file name of this test program, which the service reports as the
// application's name and default icon.
std::string own_name() {
    // Read from the running process, so the expected texts hold whatever the test binary is
    // called.
    return std::filesystem::read_symlink("/proc/self/exe").filename().string();
}

// decode_options reports the bare reason; the command's answer carries this prefix before it.
std::string options_error(const std::string& reason) {
    return "invalid args `options` for command `notify`: " + reason;
}

TEST(NotificationOptions, WellFormedMembersAreAcceptedAndChangeNothing) {
    // Only title, body, sound and icon are repeated in the plain options further down. Members
    // such as summary, largeBody and largeIcon are here to show that they decode and yet leave the
    // result alone.
    Json full = {
        {"id", -7},
        {"channelId", "c"},
        {"title", "T"},
        {"body", "B"},
        {"schedule", {{"at", {{"date", "2030-01-01T00:00:00Z"}, {"repeating", false}}}}},
        {"largeBody", "L"},
        {"summary", "S"},
        {"actionTypeId", "a"},
        {"group", "g"},
        {"groupSummary", true},
        {"sound", "bell"},
        {"inboxLines", {"x", "y"}},
        {"icon", "dialog-information"},
        {"largeIcon", "li"},
        {"iconColor", "#fff"},
        {"attachments", {{{"id", "1"}, {"url", "https://example.com/a.png"}}}},
        {"extra", {{"k", 1}}},
        {"ongoing", true},
        {"autoCancel", true},
        {"silent", true},
        {"unknownMember", [] { return Json::array(); }()},
    };
    // Has to succeed before the arrows below may reach into the value, hence the ASSERT.
    auto decoded = notification::decode_options(full);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    // The id is signed, so a negative one is kept as it is.
    EXPECT_EQ(decoded->id, -7);
    EXPECT_EQ(decoded->inbox_lines, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(decoded->attachments.size(), 1u);
    auto desktop = notification::build(*decoded, "orvane-desktop", "Orvane");
    auto plain =
        notification::build(*notification::decode_options(
                                {{"title", "T"}, {"body", "B"}, {"sound", "bell"}, {"icon", "dialog-information"}}),
                            "orvane-desktop", "Orvane");
    // The option named summary holds "S", yet the desktop summary must still come from the title
    // "T", as it does for the plain options.
    EXPECT_EQ(desktop.summary, plain.summary);
    EXPECT_EQ(desktop.body, plain.body);
    EXPECT_EQ(desktop.app_icon, plain.app_icon);
    EXPECT_EQ(desktop.sound_name, plain.sound_name);

    // An empty object is enough under each form, so the decoder demands none of the form's own
    // members.
    for (const char* form : {"at", "interval", "every"})
        EXPECT_TRUE(notification::decode_options({{"schedule", {{form, Json::object()}}}}).ok()) << form;
    // Absent and null optional members are the same.
    EXPECT_TRUE(notification::decode_options({{"title", nullptr}, {"id", nullptr}}).ok());
}

TEST(NotificationOptions, WrongTypesAreRejected) {
    // Each reason is compared as a whole. 4294967296 is 2^32, an integer too large for i32, and so
    // gives "invalid value" where a string gives "invalid type". A null groupSummary is refused
    // although a null title or id counts as absent. With two wrong members, as in the last case,
    // one is reported: the text quotes 1, the value of largeBody.
    const std::pair<Json, std::string> cases[] = {
        {Json("x"), "invalid type: string \"x\", expected struct NotificationData"},
        {{{"title", 5}}, "invalid type: integer `5`, expected a string"},
        {{{"body", true}}, "invalid type: boolean `true`, expected a string"},
        {{{"id", "1"}}, "invalid type: string \"1\", expected i32"},
        {{{"id", 4294967296LL}}, "invalid value: integer `4294967296`, expected i32"},
        {{{"channelId", 1}}, "invalid type: integer `1`, expected a string"},
        {{{"groupSummary", "yes"}}, "invalid type: string \"yes\", expected a boolean"},
        {{{"groupSummary", nullptr}}, "invalid type: null, expected a boolean"},
        {{{"sound", Json::array()}}, "invalid type: sequence, expected a string"},
        {{{"inboxLines", "a"}}, "invalid type: string \"a\", expected a sequence"},
        {{{"inboxLines", {1}}}, "invalid type: integer `1`, expected a string"},
        {{{"icon", Json::object()}}, "invalid type: map, expected a string"},
        {{{"attachments", {{{"id", "1"}}}}}, "missing field `url`"},
        {{{"attachments", {"a"}}}, "invalid type: string \"a\", expected struct Attachment"},
        {{{"extra", {1, 2}}}, "invalid type: sequence, expected a map"},
        {{{"schedule", {{"sometime", Json::object()}}}},
         "unknown variant `sometime`, expected one of `at`, `interval`, `every`"},
        {{{"schedule", 5}}, "invalid type: integer `5`, expected enum Schedule"},
        {{{"ongoing", 1}}, "invalid type: integer `1`, expected a boolean"},
        {{{"autoCancel", "true"}}, "invalid type: string \"true\", expected a boolean"},
        {{{"silent", 0.5}}, "invalid type: floating point `0.5`, expected a boolean"},
        {{{"largeBody", 1}, {"summary", 2}}, "invalid type: integer `1`, expected a string"},
    };
    for (const auto& [value, reason] : cases) {
        auto decoded = notification::decode_options(value);
        // Ends the test before error() is asked of a result that succeeded.
        ASSERT_FALSE(decoded.ok()) << value;
        EXPECT_EQ(decoded.error().message, reason) << value;
    }
}

TEST(NotificationOptions, DesktopNotificationDefaults) {
    // With no options at all, the second argument of build supplies the application name and the
    // icon, and the third the summary.
    auto empty = notification::build(*notification::decode_options(Json::object()), "orvane-desktop", "Orvane");
    EXPECT_EQ(empty.app_name, "orvane-desktop");
    // Zero replaces no earlier notification, and the -1 below leaves the display time to the
    // server.
    EXPECT_EQ(empty.replaces_id, 0u);
    EXPECT_EQ(empty.app_icon, "orvane-desktop");
    EXPECT_EQ(empty.summary, "Orvane");
    EXPECT_EQ(empty.body, "");
    EXPECT_EQ(empty.sound_name, std::nullopt);
    EXPECT_EQ(empty.expire_timeout, -1);
    EXPECT_EQ(notification::executable_name(), own_name());
    // Keeps the comparison above from passing on two empty names.
    EXPECT_FALSE(own_name().empty());
}

// python3-dbusmock's notification server on a private bus.
class NotificationServer {
  public:
    // Starts the mock, connects to the bus and returns only once the mock owns its name. The
    // service answers null even when nobody listens, so a notification sent earlier would be lost
    // without an error.
    NotificationServer() {
        const char* argv[] = {"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon", nullptr};
        GErrorPtr error;
        // The null environment makes the child inherit this process's variables. DO_NOT_REAP_CHILD
        // leaves the exit status to us, which both the waitpid in the loop and the one in the
        // destructor depend on.
        if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                           GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr, &pid_,
                           out_ptr(error)))
            throw std::runtime_error("dbusmock: " + error_message(error));
        bus_ = std::move(dbus::SessionBus::connect()).value();
        // A loaded machine may take long to start Python; the server's own
        // end is what stops the wait early.
        auto deadline = std::chrono::steady_clock::now() + 120s;
        // A running process is not enough: Python still has to load the template and claim the
        // name.
        while (!has_owner()) {
            int status = 0;
            // WNOHANG makes this a poll: it gives 0 while the child runs and the pid once it has
            // ended.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                throw std::runtime_error("the notification server ended before it owned its name");
            }
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("the notification server did not own its name within 120 s");
            std::this_thread::sleep_for(25ms);
        }
    }
    ~NotificationServer() {
        // Zero means there is no child. Passing it on would be harmful, as kill with pid 0 signals
        // the whole process group, this test program included.
        if (pid_ == 0)
            return;
        ::kill(pid_, SIGTERM);
        // Blocks until the server has ended, so no zombie stays behind and the next test doesn't
        // meet the old process.
        int status = 0;
        ::waitpid(pid_, &status, 0);
        g_spawn_close_pid(pid_);
    }

    // Notify calls so far, each printed as GVariant text of its arguments.
    std::vector<std::string> notify_calls() {
        // GetMethodCalls belongs to the mock, not to the notification interface. For the named
        // method it returns one entry per call: a time stamp and the arguments, each wrapped in a
        // variant.
        auto reply = dbus::call(*bus_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                "org.freedesktop.DBus.Mock", "GetMethodCalls", g_variant_new("(s)", "Notify"),
                                G_VARIANT_TYPE("(a(tav))"));
        std::vector<std::string> out;
        // A failed query looks the same as no calls yet; wait_for_calls simply asks again.
        if (!reply)
            return out;
        GVariantIter* calls = nullptr;
        // The "a" in the format hands out a newly allocated iterator, which is ours to free after
        // the loop.
        g_variant_get(reply->get(), "(a(tav))", &calls);
        guint64 when = 0;
        GVariantIter* arguments = nullptr;
        // g_variant_iter_loop releases the previous round's values by itself, so neither arguments
        // nor argument is freed by hand. That holds only while the loops run to their end; a break
        // would leave the current value unreleased.
        while (g_variant_iter_loop(calls, "(tav)", &when, &arguments)) {
            std::string text;
            GVariant* argument = nullptr;
            while (g_variant_iter_loop(arguments, "v", &argument)) {
                // TRUE asks for type annotations, which is why the expected texts read "uint32 0"
                // and "@as []".
                GCharPtr printed(g_variant_print(argument, TRUE));
                text += (text.empty() ? "" : " | ") + std::string(printed.get());
            }
            out.push_back(text);
        }
        g_variant_iter_free(calls);
        return out;
    }

    // Polls because the command's answer is not taken as proof that the notification has arrived.
    // It returns as soon as there are at least count calls, so tests check the exact size
    // themselves. On timeout it gives back whatever is there, and that size check then fails with
    // the real number.
    std::vector<std::string> wait_for_calls(size_t count) {
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto calls = notify_calls();
            if (calls.size() >= count)
                return calls;
            std::this_thread::sleep_for(25ms);
        }
        return notify_calls();
    }

  private:
    // Asks the bus daemon, which answers whether or not the server is there. A failed call leaves
    // owned at FALSE and so counts as not yet.
    bool has_owner() {
        auto reply =
            dbus::call(*bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                       g_variant_new("(s)", "org.freedesktop.Notifications"), G_VARIANT_TYPE("(b)"));
        gboolean owned = FALSE;
        if (reply)
            g_variant_get(reply->get(), "(b)", &owned);
        return owned;
    }

    // Zero while there is no child to stop.
    GPid pid_ = 0;
    // Optional because the connection is made in the constructor's body, after the spawn.
    std::optional<dbus::SessionBus> bus_;
};

class NotificationServiceTest : public ::testing::Test {
  protected:
    // The pair tells whether the command succeeded, followed by its answer or its error text.
    std::pair<bool, Json> notify(Json options) {
        return settled(call(service, app, "notify", {{"options", std::move(options)}}));
    }
    // Declared first, so the bus is up before the app and the service are built and goes after
    // them. A server local to a test body ends earlier still.
    PrivateBus bus;
    FakeApp app;
    services::NotificationService service;
};

TEST_F(NotificationServiceTest, EmptyOptionsShowTheProductNameAndTheExecutableAsIcon) {
    NotificationServer server;
    EXPECT_EQ(notify(Json::object()), std::make_pair(true, Json(nullptr)));
    auto calls = server.wait_for_calls(1);
    ASSERT_EQ(calls.size(), 1u);
    // The arguments in order: application name, replaced id, icon, summary, body, actions, hints
    // and timeout. An empty array has no element to show its type, so GVariant prints it as "@as
    // []".
    EXPECT_EQ(calls[0], "'" + own_name() + "' | uint32 0 | '" + own_name() +
                            "' | 'Orvane' | '' | @as [] | {'desktop-entry': <'orvane-desktop'>} | -1");
}

// Every notification names the launcher, so the desktop groups it under the
// app; a sound is the one other hint.
TEST_F(NotificationServiceTest, SoundIsAHintBesideTheDesktopEntry) {
    NotificationServer server;
    EXPECT_EQ(notify({{"title", "Build done"},
                      {"body", "All green"},
                      {"sound", "complete"},
                      {"silent", true},
                      {"icon", "dialog-information"}}),
              std::make_pair(true, Json(nullptr)));
    auto calls = server.wait_for_calls(1);
    ASSERT_EQ(calls.size(), 1u);
    // silent was set to true as well, yet it neither removes the sound hint nor adds one of its
    // own.
    EXPECT_EQ(calls[0], "'" + own_name() +
                            "' | uint32 0 | 'dialog-information' | 'Build done' | 'All green' | "
                            "@as [] | {'desktop-entry': <'orvane-desktop'>, 'sound-name': <'complete'>} | -1");
}

TEST_F(NotificationServiceTest, TheBodyIsTextNeverMarkup) {
    NotificationServer server;
    EXPECT_EQ(notify({{"title", "<b>t</b>"}, {"body", "<a href=\"https://x.example\">x</a> & <img src=y>"}}),
              std::make_pair(true, Json(nullptr)));
    auto calls = server.wait_for_calls(1);
    ASSERT_EQ(calls.size(), 1u);
    // The title goes out as written, while in the body the markup characters become entities: <img
    // src=y> arrives as &lt;img src=y&gt;, so a server that reads markup shows the tag as text.
    EXPECT_NE(calls[0].find("| '<b>t</b>' | '&lt;a href=&quot;https://x.example&quot;&gt;x&lt;/a&gt; &amp; "
                            "&lt;img src=y&gt;' |"),
              std::string::npos)
        << calls[0];
}

TEST_F(NotificationServiceTest, EveryNotifyIsANewNotification) {
    NotificationServer server;
    // All three carry the id 42, but it must not become the replaced id, or each notification
    // would take the place of the one before.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(notify({{"title", "n" + std::to_string(i)}, {"id", 42}}), std::make_pair(true, Json(nullptr)));
    auto calls = server.wait_for_calls(3);
    ASSERT_EQ(calls.size(), 3u);
    for (const auto& c : calls)
        EXPECT_NE(c.find("| uint32 0 |"), std::string::npos) << c;
}

TEST_F(NotificationServiceTest, AnswersNullWithoutAnyServer) {
    // A bus without a notification server.
    EXPECT_EQ(notify({{"title", "nobody listens"}}), std::make_pair(true, Json(nullptr)));
    // No bus at all.
    ScopedEnv gone("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvane-bus");
    // gone has to be in scope during this call: an address that leads nowhere must give null as
    // well, not an error.
    EXPECT_EQ(notify({{"title", "no bus"}}), std::make_pair(true, Json(nullptr)));
}

TEST_F(NotificationServiceTest, BadOptionsAreRejectedWithTheArgumentError) {
    NotificationServer server;
    EXPECT_EQ(notify({{"title", 5}}),
              std::make_pair(false, Json(options_error("invalid type: integer `5`, expected a string"))));
    // Without the options key the same prefix is followed by the missing-key text.
    EXPECT_EQ(settled(call(service, app, "notify", Json::object())),
              std::make_pair(false, Json("invalid args `options` for command `notify`: command notify missing "
                                         "required key options")));
    // A later good call's task was taken from the queue after the rejected
    // ones: once it has sent its notification and the tasks still running
    // have finished, anything a rejected call sent has arrived too.
    EXPECT_EQ(notify({{"title", "after"}}), std::make_pair(true, Json(nullptr)));
    ASSERT_EQ(server.wait_for_calls(1).size(), 1u);
    ASSERT_TRUE(app.finish_tasks(std::chrono::seconds(60)));
    // Asked again after the tasks have finished: a notification sent by a rejected call would make
    // this two.
    auto calls = server.notify_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find("'after'"), std::string::npos) << calls[0];
}

TEST_F(NotificationServiceTest, PermissionIsAlwaysGranted) {
    // One command answers with a string and the other with a boolean; the page script tests below
    // feed on the same two forms.
    EXPECT_EQ(settled(call(service, app, "request_permission")), std::make_pair(true, Json("granted")));
    EXPECT_EQ(settled(call(service, app, "is_permission_granted")), std::make_pair(true, Json(true)));
    for (const char* other : {"show", "cancel", "get_active", "permission_state", "register_listener"})
        EXPECT_FALSE(call(service, app, other).handled) << other;
}

// The routing script in a bare JavaScript context, with a bridge that
// records calls and answers from a table.
using test_support::Js;

// The in operator tests for the key, not the value, so an answer of false or null still resolves;
// only a command absent from the table is rejected. args is stored by reference, which lets a test
// compare it with the page's own object.
const char* kFakeBridge = R"(
var window = globalThis;
var calls = [];
var answers = { 'plugin:notification|is_permission_granted': true,
                'plugin:notification|request_permission': 'granted' };
window.__orvaneBridge = { invoke: function (cmd, args) {
  calls.push([cmd, args]);
  return cmd in answers ? Promise.resolve(answers[cmd]) : Promise.reject('Command ' + cmd + ' not allowed by ACL');
} };
)";

TEST(NotificationPageScript, ConstructorSendsTheFrozenOptionsWithTheTitle) {
    Js js;
    js.eval(kFakeBridge);
    js.eval(std::string(services::NotificationService().page_script()));
    // The title is added to the options the page passed in, which is why it follows body in the
    // JSON.
    EXPECT_EQ(js.eval("var opts = {body: 'World'}; var n = new Notification('Hello', opts); "
                      "JSON.stringify(calls[calls.length - 1])"),
              R"(["plugin:notification|notify",{"options":{"body":"World","title":"Hello"}}])");
    // The same object is sent, not a copy, and it is frozen, so the page can't change it
    // afterwards.
    EXPECT_EQ(js.eval("calls[calls.length - 1][1].options === opts && Object.isFrozen(opts)"), "true");
    EXPECT_EQ(js.eval("new Notification('Only'); JSON.stringify(calls[calls.length - 1][1])"),
              R"({"options":{"title":"Only"}})");
}

TEST(NotificationPageScript, PermissionSettlesAndIsReadOnly) {
    Js js;
    js.eval(kFakeBridge);
    js.eval(std::string(services::NotificationService().page_script()));
    // Nothing is asked at load: a page that never uses the interface never
    // calls the bridge.
    EXPECT_EQ(js.eval("String(calls.length)"), "0");
    // The first read asks, and settles once its microtasks have run.
    EXPECT_EQ(js.eval("Notification.permission"), "default");
    EXPECT_EQ(js.eval("calls[0][0]"), "plugin:notification|is_permission_granted");
    EXPECT_EQ(js.eval("Notification.permission"), "granted");
    // The second read was served from the stored answer, without another call.
    EXPECT_EQ(js.eval("String(calls.length)"), "1");
    EXPECT_EQ(js.eval("try { Notification.permission = 'denied'; 'assigned' } catch (e) { e.message }"),
              "Readonly property");
    EXPECT_EQ(js.eval("Notification.permission"), "granted");
    // requestPermission returns a promise, so got is filled only after this evaluation and is read
    // in the next one.
    js.eval("var got; Notification.requestPermission().then(function (v) { got = v; });");
    EXPECT_EQ(js.eval("got + ' ' + Notification.permission"), "granted granted");
}

TEST(NotificationPageScript, PermissionMappings) {
    const std::pair<const char*, const char*> granted_cases[] = {
        {"false", "denied"}, {"null", "default"}, {"true", "granted"}};
    for (const auto& [answer, permission] : granted_cases) {
        // A fresh context for each case, because the script keeps the answer it got on the first
        // read.
        Js js;
        js.eval(kFakeBridge);
        js.eval(std::string("answers['plugin:notification|is_permission_granted'] = ") + answer + ";");
        js.eval(std::string(services::NotificationService().page_script()));
        // This read only triggers the question, so its result is dropped; the next one sees the
        // settled value.
        js.eval("Notification.permission");
        EXPECT_EQ(js.eval("Notification.permission"), permission) << answer;
    }
    for (const char* prompt : {"prompt", "prompt-with-rationale"}) {
        Js js;
        js.eval(kFakeBridge);
        js.eval(std::string("answers['plugin:notification|request_permission'] = '") + prompt + "';");
        js.eval(std::string(services::NotificationService().page_script()));
        js.eval("var got; Notification.requestPermission().then(function (v) { got = v; });");
        // The caller of requestPermission gets the prompt state word for word, while the property
        // reads "default".
        EXPECT_EQ(js.eval("got + ' ' + Notification.permission"), std::string(prompt) + " default");
    }
    // Refused by the capability check (the live site): stays "default".
    Js js;
    js.eval(kFakeBridge);
    // With its key gone, the command is rejected by the fake bridge.
    js.eval("delete answers['plugin:notification|is_permission_granted'];");
    js.eval(std::string(services::NotificationService().page_script()));
    js.eval("Notification.permission");
    EXPECT_EQ(js.eval("Notification.permission"), "default");
}

TEST(NotificationPageScript, DoesNothingWithoutTheBridge) {
    Js js;
    // Stands in for an interface the page already has. If the marker survives, the script has left
    // that function in place.
    js.eval("var window = globalThis; function Notification() {} Notification.marker = 1;");
    js.eval(std::string(services::NotificationService().page_script()));
    EXPECT_EQ(js.eval("String(Notification.marker)"), "1");
}

} // namespace
} // namespace orvane
