/*
 * Checks the single-instance guard: how it derives bus names, object paths and addresses, and how
 * two guards with the same identifier settle which one goes on. The guard tests start a PrivateBus
 * and give FakeApp objects one shared identifier. The first guard set up becomes the owner of the
 * bus name, and a later one calls ExecuteCallback on it and ends. Received records what the owner
 * was handed; its callback runs on another thread, so tests wait for a call count before they read
 * the record. Further tests replace the owner with one that hangs, is ending, knows only the older
 * signature, or cannot exist because there is no bus.
 */
#include "base/glib_ptr.h"
#include "fake_app.h"
#include "private_bus.h"
#include "shell/single_instance.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

using namespace orvane;
using orvane::testing::FakeApp;
using orvane::testing::PrivateBus;
using orvane::testing::ScopedEnv;
namespace si = orvane::single_instance;

// Dots become slashes, hyphens become underscores and the result starts with exactly one slash.
// The rooted case shows that a name which already has a leading slash gets no second one, and an
// empty name still yields the valid root path.
TEST(SingleInstanceNames, ObjectPathRule) {
    struct Case {
        const char* bus_name;
        const char* path;
    } cases[] = {
        {"a.b-c.SingleInstance", "/a/b_c/SingleInstance"},
        {"example.orvane.desktoptest.SingleInstance", "/example/orvane/desktoptest/SingleInstance"},
        {"/already.rooted", "/already/rooted"},
        {"x-y-z", "/x_y_z"},
        {"", "/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(si::object_path(c.bus_name), c.path) << c.bus_name;
}

// A D-Bus name may contain a hyphen but an object path may not, so the two strings differ for the
// same identifier. GLib's own validators confirm that both forms are acceptable.
TEST(SingleInstanceNames, BusNameKeepsTheHyphen) {
    EXPECT_EQ(si::bus_name("a.b-c"), "a.b-c.SingleInstance");
    EXPECT_EQ(si::object_path(si::bus_name("a.b-c")), "/a/b_c/SingleInstance");
    EXPECT_TRUE(g_dbus_is_name(si::bus_name("a.b-c").c_str()));
    EXPECT_TRUE(g_variant_is_object_path(si::object_path(si::bus_name("a.b-c")).c_str()));
}

// The sources are tried in order: the session address is taken unchanged, then "/bus" below the
// runtime directory, then the per-user directory built from the effective user id. With neither
// variable set, user 1000 gets /run/user/1000/bus.
TEST(SingleInstanceNames, SessionBusAddress) {
    struct Case {
        const char* session;
        const char* runtime;
        unsigned euid;
        const char* address;
    } cases[] = {
        {"unix:path=/x/bus,guid=1", "/run/me", 7, "unix:path=/x/bus,guid=1"},
        {nullptr, "/run/me", 7, "unix:path=/run/me/bus"},
        {nullptr, nullptr, 1000, "unix:path=/run/user/1000/bus"},
        {"", "", 0, "unix:path=/run/user/0/bus"}, // empty values count as unset
        // Characters that would end or split the address are escaped.
        {nullptr, "/tmp/a b,c=d;e", 1, "unix:path=/tmp/a%20b%2Cc%3Dd%3Be/bus"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(si::session_bus_address(c.session, c.runtime, c.euid), c.address)
            << (c.session ? c.session : "-") << " " << (c.runtime ? c.runtime : "-");
    // GLib must be able to parse the escaped form too, or a runtime directory with a comma or
    // semicolon in its path would leave the guard without a bus.
    GErrorPtr error;
    EXPECT_TRUE(g_dbus_is_supported_address("unix:path=/tmp/a%20b%2Cc%3Dd%3Be/bus", out_ptr(error)));
}

// Only the file name of the first argument is compared, because the program may be started through
// a relative or an absolute path.
TEST(SingleInstanceNames, OwnCommandLineAndDirectory) {
    auto args = si::own_arguments();
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(std::filesystem::path(args[0]).filename(), program_invocation_short_name) << args[0];
    EXPECT_EQ(si::current_directory(), std::filesystem::current_path().string());
}

namespace {

// The callback fills this in under the mutex. It must outlive the guard that holds the callback,
// which captures this object by pointer; the tests ensure that by declaring it before the guard.
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    // Counts hand-offs over the whole life of the object and is never reset, so a test waits for
    // the running total.
    int calls = 0;
    std::vector<std::string> argv;
    std::string cwd;
    std::string token;
    // The thread the callback ran on, kept to show that it was not the test's own.
    std::thread::id thread;

    HandOff callback() {
        return [this](App& app, std::vector<std::string> args, std::string dir, std::string activation_token) {
            // Comes before the record is published, so a test that has seen the new call count
            // also finds the window already presented. It must also precede the move of the token
            // below.
            app.present_main_window(activation_token);
            std::lock_guard lock(mutex);
            ++calls;
            argv = std::move(args);
            cwd = std::move(dir);
            token = std::move(activation_token);
            thread = std::this_thread::get_id();
            changed.notify_all();
        };
    }
    // Returns at once if the total already reached n, so a hand-off that arrives before the wait
    // is not missed. After 60 seconds without it the result is false, and the test fails instead
    // of hanging.
    bool wait_for(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return calls >= n; });
    }
};

// The hyphen is deliberate in effect: the bus name keeps it while the object path has an
// underscore, so a mix-up of the two would make the calls fail.
const char* kIdentifier = "example.orvane.unit-test";

// Calls the owner's object synchronously. A null result means the call failed, and error then
// holds the reason. The bus call takes over a floating args value, so callers build a new one each
// time and do not free it.
GVariantPtr call(GDBusConnection* c, const char* method, GVariant* args, GErrorPtr& error) {
    std::string name = si::bus_name(kIdentifier);
    return GVariantPtr(g_dbus_connection_call_sync(c, name.c_str(), si::object_path(name).c_str(),
                                                   "org.SingleInstance.DBus", method, args, nullptr,
                                                   G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, out_ptr(error)));
}

} // namespace

// Follows one owner through its life: published interface, refused bodies, a valid call, a real
// second guard, and the release that lets a third guard own the name.
TEST(SingleInstanceGuard, OwnerServesHandOffsOffTheMainThreadAndReleasesAtExit) {
    // Declared first so that it is destroyed last, after the guards and the client that use it.
    PrivateBus bus;
    Received got;
    FakeApp first;
    first.edit_context().config.identifier = kIdentifier;
    SingleInstance owner(got.callback());
    ASSERT_TRUE(owner.setup(first).ok());
    ASSERT_EQ(owner.role(), SingleInstance::Role::Owner);

    auto client = bus.client();
    ASSERT_TRUE(client);
    // The object publishes its method in the introspection data.
    GErrorPtr error;
    std::string name = si::bus_name(kIdentifier);
    GVariantPtr xml(g_dbus_connection_call_sync(
        client.get(), name.c_str(), si::object_path(name).c_str(), "org.freedesktop.DBus.Introspectable", "Introspect",
        nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, out_ptr(error)));
    ASSERT_TRUE(xml) << error_message(error);
    const char* text = nullptr;
    // The "&s" format borrows the string from the reply, so text is valid only as long as xml is.
    g_variant_get(xml.get(), "(&s)", &text);
    EXPECT_NE(std::string(text).find("<method name=\"ExecuteCallback\">"), std::string::npos) << text;
    EXPECT_NE(std::string(text).find("<arg type=\"as\" name=\"argv\" direction=\"in\">"), std::string::npos) << text;
    EXPECT_NE(std::string(text).find("<arg type=\"a{sv}\" name=\"platform_data\" direction=\"in\">"), std::string::npos)
        << text;

    // A body that does not decode is refused and changes nothing.
    struct Bad {
        const char* type;
        // A function rather than a ready value, because each call consumes its floating argument.
        // A null result stands for a call with no arguments at all.
        GVariant* (*make)();
    } bad[] = {
        {"(s)", [] { return g_variant_new("(s)", "x"); }},
        {"(ssas)", [] { return g_variant_new("(s@as)", "x", g_variant_new_strv(nullptr, 0)); }},
        {"(asi)", [] { return g_variant_new("(@asi)", g_variant_new_strv(nullptr, 0), 1); }},
        {"()", [] { return static_cast<GVariant*>(nullptr); }},
    };
    for (const auto& b : bad) {
        // Each round gets its own holder, so an error left by an earlier case cannot pass for this
        // one.
        GErrorPtr refused;
        auto reply = call(client.get(), "ExecuteCallback", b.make(), refused);
        EXPECT_FALSE(reply) << b.type;
        ASSERT_TRUE(refused) << b.type;
        // The D-Bus error name travels inside the GError. This returns a newly allocated string,
        // hence the owning pointer.
        GCharPtr remote(g_dbus_error_get_remote_error(refused.get()));
        EXPECT_STREQ(remote.get(), "org.freedesktop.DBus.Error.InvalidArgs") << b.type;
    }
    // The calls were synchronous and each one has been answered with an error, so the counters can
    // be read without a wait.
    EXPECT_EQ(got.calls, 0);
    EXPECT_EQ(first.shows(), 0);

    // The "^as" format reads up to the closing null pointer. The last argument has a space and a
    // non-ASCII letter, to show that arguments arrive whole and are not split again.
    const char* argv[] = {"/usr/bin/orvane-desktop", "--x", "ä b", nullptr};
    // The error holder can be used again here because the introspection call succeeded and left it
    // empty.
    auto reply = call(client.get(), "ExecuteCallback", g_variant_new("(^ass)", argv, "/some/where"), error);
    ASSERT_TRUE(reply) << error_message(error);
    EXPECT_TRUE(g_variant_is_of_type(reply.get(), G_VARIANT_TYPE_UNIT));
    // The callback runs on another thread, so the record is read only after its count has been
    // seen.
    ASSERT_TRUE(got.wait_for(1));
    EXPECT_EQ(got.argv, (std::vector<std::string>{"/usr/bin/orvane-desktop", "--x", "ä b"}));
    EXPECT_EQ(got.cwd, "/some/where");
    EXPECT_NE(got.thread, std::this_thread::get_id());
    EXPECT_EQ(first.shows(), 1);

    // A second guard finds the name taken: it hands over its own command line
    // and directory and ends with status 0.
    FakeApp second;
    second.edit_context().config.identifier = kIdentifier;
    // A handler that fails the test if it runs: this guard must pass its launch on and never
    // receive one.
    SingleInstance later([](App&, std::vector<std::string>, std::string, std::string) { FAIL() << "not the owner"; });
    // On a successful hand-off setup does not return a status. The test sees it as an exception,
    // with the exit status kept in the fake app.
    EXPECT_THROW((void)later.setup(second), std::runtime_error);
    EXPECT_EQ(second.exit_code(), 0);
    // The total is two because the direct call above was the first.
    ASSERT_TRUE(got.wait_for(2));
    EXPECT_EQ(got.argv, si::own_arguments());
    EXPECT_EQ(got.cwd, si::current_directory());

    // After the exit hook the name is free and the next guard owns it.
    owner.on_event(first, RunEvent::Exit);
    EXPECT_EQ(owner.role(), SingleInstance::Role::Unguarded);
    FakeApp third;
    third.edit_context().config.identifier = kIdentifier;
    SingleInstance next(got.callback());
    ASSERT_TRUE(next.setup(third).ok());
    EXPECT_EQ(next.role(), SingleInstance::Role::Owner);
    // No exit was requested, so this launch goes on running.
    EXPECT_FALSE(third.exit_code().has_value());
}

// The owner's object exists on the bus, so the call is delivered, but no reply comes. The second
// launch must give up by itself and report failure.
TEST(SingleInstanceGuard, HungOwnerCannotHoldTheSecondInstance) {
    PrivateBus bus;
    // An owner that takes the name but never answers a call.
    auto hung = bus.client();
    ASSERT_TRUE(hung);
    // GLib dispatches an object's calls in the context that was the thread default at
    // registration. This one is pushed only around the registration and is never iterated, so
    // incoming calls stay queued.
    GMainContext* never_run = g_main_context_new();
    g_main_context_push_thread_default(never_run);
    std::string name = si::bus_name(kIdentifier);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.SingleInstance.DBus'><method name='ExecuteCallback'>"
        "<arg name='argv' type='as' direction='in'/><arg name='cwd' type='s' direction='in'/>"
        "</method></interface></node>",
        nullptr);
    // Even if it were run, this handler would drop the invocation without a reply.
    static const GDBusInterfaceVTable silent{[](GDBusConnection*, const char*, const char*, const char*, const char*,
                                                GVariant*, GDBusMethodInvocation*, gpointer) {},
                                             nullptr,
                                             nullptr,
                                             {}};
    guint id = g_dbus_connection_register_object(hung.get(), si::object_path(name).c_str(), node->interfaces[0],
                                                 &silent, nullptr, nullptr, nullptr);
    g_main_context_pop_thread_default(never_run);
    ASSERT_NE(id, 0u);
    // The name is requested after the object is registered, so the caller cannot find the name
    // without the object behind it.
    GVariantPtr owned(g_dbus_connection_call_sync(hung.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr));
    ASSERT_TRUE(owned);

    FakeApp app;
    app.edit_context().config.identifier = kIdentifier;
    // A null handler will do, since this guard never becomes an owner that serves calls.
    SingleInstance second(nullptr);
    // The steady clock is used because a change of the system time must not distort the measured
    // wait.
    auto started = std::chrono::steady_clock::now();
    EXPECT_THROW((void)second.setup(app), std::runtime_error);
    auto waited = std::chrono::steady_clock::now() - started;
    // Nobody took the launch over: it does not end as if it had.
    EXPECT_EQ(app.exit_code(), 1);
    // The lower bound shows that the guard really waited for an answer and did not give up at
    // once. The 100 ms of slack allows for timer inaccuracy.
    EXPECT_GE(waited, std::chrono::milliseconds(si::kLaunchTimeoutMs - 100));
    // Bounded by its own limit, not by the bus library's 25 s default; the
    // margin is for a loaded machine.
    EXPECT_LT(waited, std::chrono::milliseconds(si::kLaunchTimeoutMs + 15000));

    g_dbus_connection_unregister_object(hung.get(), id);
    g_dbus_node_info_unref(node);
    g_main_context_unref(never_run);
}

// Covers the gap between the start of an exit and the release of the name. A launch handed over
// then would be lost, so the owner refuses it with an error of its own, and the new launch waits
// for the name.
TEST(SingleInstanceGuard, AnEndingOwnerRefusesAndTheLaunchBecomesTheOwner) {
    PrivateBus bus;
    Received got;
    FakeApp first;
    first.edit_context().config.identifier = kIdentifier;
    SingleInstance owner(got.callback());
    ASSERT_TRUE(owner.setup(first).ok());
    // The exit has begun; the name is not released yet.
    first.request_exit(0);

    auto client = bus.client();
    ASSERT_TRUE(client);
    GErrorPtr error;
    const char* argv[] = {"/usr/bin/orvane-desktop", nullptr};
    auto reply = call(client.get(), "ExecuteCallback", g_variant_new("(^ass)", argv, "/"), error);
    EXPECT_FALSE(reply);
    ASSERT_TRUE(error);
    GCharPtr remote(g_dbus_error_get_remote_error(error.get()));
    EXPECT_STREQ(remote.get(), std::string(si::kEndingError).c_str());
    // The refusal must come before the callback, or the ending application would be asked to show
    // a window.
    EXPECT_EQ(got.calls, 0);

    // A launch meanwhile is refused until the owner lets the name go, then
    // claims it and goes on as the owner.
    FakeApp second;
    second.edit_context().config.identifier = kIdentifier;
    SingleInstance later(got.callback());
    std::atomic<bool> released{false};
    // The release runs on a helper thread because setup blocks this one. The half second leaves
    // the new launch time to meet the ending owner first.
    std::thread ending([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Set before the release, so once setup has obtained the name, the flag is sure to be
        // true. Set afterwards, it could lose the race with the check below.
        released = true;
        owner.on_event(first, RunEvent::Exit);
    });
    Status started = later.setup(second);
    // Joined before the first assertion that can leave the test, because destroying a joinable
    // std::thread ends the program.
    ending.join();
    ASSERT_TRUE(started.ok());
    EXPECT_TRUE(released);
    EXPECT_EQ(later.role(), SingleInstance::Role::Owner);
    EXPECT_FALSE(second.exit_code().has_value());
    // Both guards share this record, so zero means that neither of them was handed a launch.
    EXPECT_EQ(got.calls, 0);
    later.on_event(second, RunEvent::Exit);
}

// One owner receives three launches in turn, each with a different set of launcher variables, and
// must present its window with the matching token.
TEST(SingleInstanceGuard, TheLaunchersActivationTokenTravelsWithTheHandOff) {
    PrivateBus bus;
    Received got;
    FakeApp first;
    first.edit_context().config.identifier = kIdentifier;
    SingleInstance owner(got.callback());
    ASSERT_TRUE(owner.setup(first).ok());

    // Wayland's token first, else X11's startup id; read when the guard is
    // made, before the toolkit takes the variable away.
    struct Case {
        const char* xdg_token;
        const char* startup_id;
        const char* handed;
    } cases[] = {
        {"wayland-token-1", "x11-id_TIME42", "wayland-token-1"},
        {nullptr, "x11-id_TIME42", "x11-id_TIME42"},
        {nullptr, nullptr, ""},
    };
    int calls = 0;
    for (const auto& c : cases) {
        // Optional so that the guard can be constructed inside the inner block and used after it.
        std::optional<SingleInstance> later;
        {
            // The variables are set only while the guard is constructed. Since setup runs after
            // this block, a guard that read them there would no longer find the token.
            ScopedEnv xdg("XDG_ACTIVATION_TOKEN", c.xdg_token);
            ScopedEnv startup("DESKTOP_STARTUP_ID", c.startup_id);
            later.emplace([](App&, std::vector<std::string>, std::string, std::string) { FAIL() << "not the owner"; });
        }
        FakeApp second;
        second.edit_context().config.identifier = kIdentifier;
        EXPECT_THROW((void)later->setup(second), std::runtime_error);
        // The owner's total grows by one each round, so the rounds wait for 1, 2 and 3.
        ASSERT_TRUE(got.wait_for(++calls));
        std::lock_guard lock(got.mutex);
        EXPECT_EQ(got.token, c.handed);
        EXPECT_EQ(got.argv, si::own_arguments());
    }
    // The presented tokens are compared as well as the recorded ones. A launch without a token
    // still presents the window, with an empty string.
    EXPECT_EQ(first.tokens(), (std::vector<std::string>{"wayland-token-1", "x11-id_TIME42", ""}));
    owner.on_event(first, RunEvent::Exit);
}

// The guard has to fall back to the two-argument call when the owner's interface does not declare
// the platform data, and still count the launch as handed over.
TEST(SingleInstanceGuard, AnOwnerOfAnOlderVersionStillGetsTheHandOff) {
    PrivateBus bus;
    // An owner that knows only (argv, cwd), as earlier versions published it.
    std::string name = si::bus_name(kIdentifier);
    // The declared interface decides which calls reach the handler. The handler returns an empty
    // tuple, which is the successful reply.
    orvane::testing::ServedObject old(
        bus.address(), name, si::object_path(name),
        "<node><interface name='org.SingleInstance.DBus'><method name='ExecuteCallback'>"
        "<arg name='argv' type='as' direction='in'/><arg name='cwd' type='s' direction='in'/>"
        "</method></interface></node>",
        [](const std::string&, GVariant*) { return g_variant_new("()"); });

    FakeApp app;
    app.edit_context().config.identifier = kIdentifier;
    SingleInstance second(nullptr);
    EXPECT_THROW((void)second.setup(app), std::runtime_error);
    EXPECT_EQ(app.exit_code(), 0);
    // Refused with the platform data by the bus library, served without it.
    auto received = old.with_calls([](const auto& calls) {
        std::vector<std::string> types;
        for (const auto& call : calls)
            types.push_back(g_variant_get_type_string(call.parameters.get()));
        return types;
    });
    // A single entry of the older type shows that the longer call never reached the handler and
    // that the fallback was sent once.
    EXPECT_EQ(received, (std::vector<std::string>{"(ass)"}));
}

// The cases are a socket that does not exist, a runtime directory that does not exist and text
// that is no address. None of them may stop the launch: setup succeeds and requests no exit.
TEST(SingleInstanceGuard, NoSessionBusRunsUnguarded) {
    struct Case {
        const char* session;
        const char* runtime;
    } cases[] = {
        {"unix:path=/nonexistent/orvane/bus", nullptr},
        {nullptr, "/nonexistent/orvane-runtime"},
        {"this is not an address", nullptr},
    };
    for (const auto& c : cases) {
        ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", c.session);
        ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
        FakeApp app;
        app.edit_context().config.identifier = kIdentifier;
        SingleInstance guard(nullptr);
        EXPECT_TRUE(guard.setup(app).ok());
        EXPECT_EQ(guard.role(), SingleInstance::Role::Unguarded);
        EXPECT_FALSE(app.exit_code().has_value());
        guard.on_event(app, RunEvent::Exit); // nothing to release
    }
}
