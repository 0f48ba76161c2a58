#include "services/opener/opener.h"
#include "services/opener/opener_service.h"

#include "private_bus.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::call;
using testing::FakeApp;
using testing::PrivateBus;
using testing::read_file;
using testing::ScopedEnv;
using testing::ServedObject;
using testing::settled;
using testing::TempDir;
using testing::write_file;

// The opener's scope as the capability set grants it.
const std::vector<Json> kAllow = {
    {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};

TEST(OpenerScope, GlobsCoverTheWholeUrl) {
    const std::pair<const char*, bool> cases[] = {
        {"https://example.com/a?b#c", true},
        {"http://127.0.0.1:8080/", true},
        {"mailto:someone@example.com", true},
        {"tel:+15551234", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com/", false},
        {"HTTPS://example.com/", false},
        {" https://example.com/", false},
        {"xhttps://example.com/", false},
        {"", false},
    };
    for (const auto& [url, allowed] : cases)
        EXPECT_EQ(opener::url_allowed(url, kAllow, {}), allowed) << url;
    // A deny entry wins over every allow entry; malformed entries match nothing.
    EXPECT_FALSE(opener::url_allowed("https://bad.example/x", kAllow, {{{"url", "https://bad.example/*"}}}));
    // The same deny list leaves other hosts alone.
    EXPECT_TRUE(opener::url_allowed("https://good.example/x", kAllow, {{{"url", "https://bad.example/*"}}}));
    // In turn: a url that isn't a string, an entry that isn't an object, and an object without
    // url.
    EXPECT_FALSE(opener::url_allowed("https://x", {{{"url", 5}}, Json("https://*"), {{"path", "*"}}}, {}));
    // An empty allow list permits nothing, even with no deny entry.
    EXPECT_FALSE(opener::url_allowed("https://x", {}, {}));
}

TEST(OpenerLaunchers, OrderWithAndWithoutWslAndWithAProgram) {
    using Commands = std::vector<std::vector<std::string>>;
    // Each inner list is a program followed by its arguments, tried from the front; gio needs its
    // subcommand open before the URL.
    EXPECT_EQ(opener::launch_commands("https://a", std::nullopt, false), (Commands{{"xdg-open", "https://a"},
                                                                                   {"gio", "open", "https://a"},
                                                                                   {"gnome-open", "https://a"},
                                                                                   {"kde-open", "https://a"}}));
    EXPECT_EQ(opener::launch_commands("https://a", std::nullopt, true), (Commands{{"wslview", "https://a"},
                                                                                  {"xdg-open", "https://a"},
                                                                                  {"gio", "open", "https://a"},
                                                                                  {"gnome-open", "https://a"},
                                                                                  {"kde-open", "https://a"}}));
    // A named program replaces the whole list, wslview included, even with the WSL flag set.
    EXPECT_EQ(opener::launch_commands("https://a", std::string("firefox"), true), (Commands{{"firefox", "https://a"}}));
}

// Fake launchers on a PATH of their own; each records its name, its
// parent's pid and its arguments, NUL-separated, in the record directory.
class OpenerServiceTest : public ::testing::Test {
  protected:
    // PATH already names bin from the member initializers, but launcher() and the scripts need
    // both directories to exist.
    void SetUp() override {
        std::filesystem::create_directories(bin());
        std::filesystem::create_directories(records());
    }

    std::filesystem::path bin() const { return dir.path() / "bin"; }
    std::filesystem::path records() const { return dir.path() / "records"; }

    // Commands in before run ahead of the recording, which lets a test hold a launcher back. The
    // scripts call tools by absolute path because PATH holds nothing but the fakes.
    void launcher(const std::string& name, const std::string& before = "") {
        // printf repeats its format for each argument, so "gio open x" run by process 812 leaves
        // 812, open and x, each closed by a NUL. The text goes to a .tmp file and is then renamed,
        // so recorded() finds either no record or a complete one.
        write_file(bin() / name, "#!/bin/sh\n" + before + "{ printf '%s\\0' \"$PPID\" \"$@\"; } > \"" +
                                     (records() / name).string() + ".tmp\"\n/bin/mv \"" + (records() / name).string() +
                                     ".tmp\" \"" + (records() / name).string() + "\"\n");
        ::chmod((bin() / name).c_str(), 0755);
    }

    // The recorded arguments (without the parent pid), waiting for them.
    std::optional<std::vector<std::string>> recorded(const std::string& name, std::chrono::milliseconds timeout = 60s) {
        // The launcher runs on its own after the command is answered, so its record has to be
        // polled for. No record by the deadline gives nullopt.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!std::filesystem::exists(records() / name)) {
            if (std::chrono::steady_clock::now() > deadline)
                return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
        std::string all = read_file(records() / name);
        std::vector<std::string> parts;
        size_t start = 0;
        while (start < all.size()) {
            // Relies on the NUL after the last field. For 812, open and x the first end is 3 and
            // the next start 4, and the loop stops when start reaches the size.
            size_t end = all.find('\0', start);
            parts.push_back(all.substr(start, end - start));
            start = end + 1;
        }
        // Kept aside for the test that checks who started the launcher; it describes the record
        // read last.
        parent_pid = parts.empty() ? "" : parts.front();
        if (!parts.empty())
            parts.erase(parts.begin());
        return parts;
    }

    // Grants kAllow each time. A test that wants no scope at all uses call() directly.
    std::pair<bool, Json> open(Json args, std::vector<Json> deny = {}) {
        return settled(call(service, app, "open_url", std::move(args), kAllow, std::move(deny)));
    }

    TempDir dir;
    // Must come after dir, whose path it uses, and before the service. A launcher that the test
    // hasn't written can't be found, whatever the machine has installed.
    ScopedEnv path{"PATH", (dir.path() / "bin").c_str()};
    FakeApp app;
    services::OpenerService service;
    std::string parent_pid;
};

TEST_F(OpenerServiceTest, XdgOpenIsUsedFirstAndNotWaitedFor) {
    // The launcher holds until the test releases it, which it does only
    // once the call is answered: a service that waited for the launcher
    // would never answer.
    const auto release = dir.path() / "release";
    launcher("xdg-open", "while [ ! -e '" + release.string() + "' ]; do /bin/sleep 0.05; done\n");
    launcher("gio");
    EXPECT_EQ(open({{"url", "https://example.com/page"}}), std::make_pair(true, Json(nullptr)));
    // The release file doesn't exist yet, so the launcher is still in its loop and the answer
    // above can't have waited for it.
    EXPECT_FALSE(std::filesystem::exists(records() / "xdg-open"));
    write_file(release, "");
    EXPECT_EQ(recorded("xdg-open"), (std::vector<std::string>{"https://example.com/page"}));
    // Started through an intermediate process: never our child.
    EXPECT_NE(parent_pid, std::to_string(::getpid()));
    // gio was there as well, but xdg-open had started, so the list was not followed further.
    EXPECT_FALSE(std::filesystem::exists(records() / "gio"));
}

TEST_F(OpenerServiceTest, GioOpenIsUsedWhenXdgOpenIsAbsent) {
    launcher("gio");
    launcher("kde-open");
    // xdg-open is missing from PATH, so starting it fails and the next command gets its turn.
    EXPECT_EQ(open({{"url", "mailto:a@example.com"}}), std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(recorded("gio"), (std::vector<std::string>{"open", "mailto:a@example.com"}));
    launcher("gnome-open");
    // With gio gone, gnome-open is next; kde-open has been there all along and must still stay
    // unused.
    std::filesystem::remove(bin() / "gio");
    EXPECT_EQ(open({{"url", "tel:+15551234"}}), std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(recorded("gnome-open"), (std::vector<std::string>{"tel:+15551234"}));
    EXPECT_FALSE(std::filesystem::exists(records() / "kde-open"));
}

TEST_F(OpenerServiceTest, NoLauncherGivesTheLastStartError) {
    // Every start fails here, and the answer is the system's own text for the failure, not a list
    // of attempts.
    EXPECT_EQ(open({{"url", "https://example.com/"}}),
              std::make_pair(false, Json("No such file or directory (os error 2)")));
    // A launcher that exists but cannot be executed.
    write_file(bin() / "kde-open", "not a program");
    ::chmod((bin() / "kde-open").c_str(), 0644);
    // kde-open comes last in the order, so its "Permission denied" is reported and not the "No
    // such file" of the launchers before it.
    auto [ok, text] = open({{"url", "https://example.com/"}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, Json("Permission denied (os error 13)"));
}

TEST_F(OpenerServiceTest, ShellMetacharactersReachTheLauncherAsOneUntouchedArgument) {
    launcher("xdg-open");
    const std::string marker = (dir.path() / "pwned").string();
    // If a shell ever parsed this URL, the marker file would appear: the redirect after cat
    // creates it even though neither touch nor cat is on PATH.
    const std::string url = "https://example.com/?q=$(touch " + marker + ")&x=`touch " + marker + "`;touch " + marker +
                            " | cat > " + marker + " 'a' \"b\" \\ * ~ $HOME\n#";
    EXPECT_EQ(open({{"url", url}}), std::make_pair(true, Json(nullptr)));
    // The record is split at NULs, so the line break inside the URL stays part of the one
    // argument.
    EXPECT_EQ(recorded("xdg-open"), (std::vector<std::string>{url}));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(OpenerServiceTest, WithNamesTheProgramAndInAppBrowserMeansNone) {
    launcher("xdg-open");
    launcher("firefox");
    EXPECT_EQ(open({{"url", "https://example.com/f"}, {"with", "firefox"}}), std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(recorded("firefox"), (std::vector<std::string>{"https://example.com/f"}));
    EXPECT_FALSE(std::filesystem::exists(records() / "xdg-open"));

    // The special name inAppBrowser isn't run as a program; the call falls back to the usual
    // launcher list.
    EXPECT_EQ(open({{"url", "https://example.com/i"}, {"with", "inAppBrowser"}}), std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(recorded("xdg-open"), (std::vector<std::string>{"https://example.com/i"}));

    // A named program that can't be started is an error. xdg-open is present here but isn't tried
    // in its place.
    EXPECT_EQ(open({{"url", "https://example.com/"}, {"with", "no-such-browser"}}),
              std::make_pair(false, Json("No such file or directory (os error 2)")));
}

TEST_F(OpenerServiceTest, UrlsOutsideTheScopeAreRefusedWithTheExactText) {
    launcher("xdg-open");
    launcher("firefox");
    // The refusal quotes the URL and, when a program was asked for, that name too, so the two
    // texts differ.
    EXPECT_EQ(open({{"url", "file:///etc/passwd"}}),
              std::make_pair(false, Json("Not allowed to open url file:///etc/passwd")));
    EXPECT_EQ(open({{"url", "file:///etc/passwd"}, {"with", "firefox"}}),
              std::make_pair(false, Json("Not allowed to open url file:///etc/passwd with firefox")));
    EXPECT_EQ(open({{"url", "https://blocked.example/x"}}, {{{"url", "https://blocked.example/*"}}}),
              std::make_pair(false, Json("Not allowed to open url https://blocked.example/x")));
    // Without any scope from the capability set nothing may be opened.
    EXPECT_EQ(settled(call(service, app, "open_url", {{"url", "https://example.com/"}})),
              std::make_pair(false, Json("Not allowed to open url https://example.com/")));
    // The tasks of the refused calls were taken up before this allowed one:
    // once it has started its launcher, which has recorded itself, and the
    // tasks still running have finished, a launcher a refused call started
    // has been started too.
    launcher("gio");
    // Taking xdg-open away sends the allowed call to gio, so a record named xdg-open could come
    // only from a refused call.
    std::filesystem::remove(bin() / "xdg-open");
    EXPECT_EQ(open({{"url", "https://allowed.example/"}}), std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(recorded("gio"), (std::vector<std::string>{"open", "https://allowed.example/"}));
    ASSERT_TRUE(app.finish_tasks(std::chrono::seconds(60)));
    EXPECT_FALSE(std::filesystem::exists(records() / "xdg-open"));
    EXPECT_FALSE(std::filesystem::exists(records() / "firefox"));
}

TEST_F(OpenerServiceTest, ArgumentErrors) {
    // These errors come from reading the arguments; the scope is not mentioned in them.
    EXPECT_EQ(open(Json::object()),
              std::make_pair(false, Json("invalid args `url` for command `open_url`: command open_url missing "
                                         "required key url")));
    EXPECT_EQ(open({{"url", 5}}),
              std::make_pair(false, Json("invalid args `url` for command `open_url`: invalid type: integer `5`, "
                                         "expected a string")));
    // The command takes a list only. A single string from the page has already been wrapped in one
    // by the page function.
    EXPECT_EQ(settled(call(service, app, "reveal_item_in_dir", {{"paths", "/tmp"}})),
              std::make_pair(false, Json("invalid args `paths` for command `reveal_item_in_dir`: invalid type: "
                                         "string \"/tmp\", expected a sequence")));
    // Not handled means the service doesn't claim the command at all, which is different from
    // refusing it.
    EXPECT_FALSE(call(service, app, "open_path", {{"path", "/tmp"}}).handled);
}

// The signatures here must fit what the service sends: an array of URIs and a string.
const char* kFileManagerXml = R"(<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>)";
// Takes a parent window string, a descriptor handle and an options map, and answers with an object
// path. The test that unpacks the call uses the same order.
const char* kPortalXml = R"(<node><interface name="org.freedesktop.portal.OpenURI">
  <method name="OpenDirectory"><arg type="s" direction="in"/><arg type="h" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
</interface></node>)";

// A null reply stands for a ShowItems that fails, after which the portal is expected to be asked.
std::unique_ptr<ServedObject> file_manager(const PrivateBus& bus, bool succeeds) {
    return std::make_unique<ServedObject>(
        bus.address(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", kFileManagerXml,
        [succeeds](const std::string&, GVariant*) -> GVariant* { return succeeds ? g_variant_new("()") : nullptr; });
}

std::unique_ptr<ServedObject> portal(const PrivateBus& bus) {
    return std::make_unique<ServedObject>(
        bus.address(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", kPortalXml,
        [](const std::string&, GVariant*) -> GVariant* {
            // The reply has to be an object path to match the declared type; these tests don't use
            // the path further.
            return g_variant_new("(o)", "/org/freedesktop/portal/desktop/request/1_1/t");
        });
}

// Turns a descriptor received over the bus back into the path of the file it has open.
std::string fd_target(int fd) {
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)).string();
}

class OpenerRevealTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The blank tests URL escaping, and the link made below tests that symlinks are resolved.
        write_file(dir.path() / "a b.txt", "a");
        write_file(dir.path() / "second.txt", "b");
        std::filesystem::create_symlink(dir.path() / "a b.txt", dir.path() / "link");
    }
    std::pair<bool, Json> reveal(Json paths) {
        return settled(call(service, app, "reveal_item_in_dir", {{"paths", std::move(paths)}}));
    }
    // GLib escapes the path, so "a b.txt" ends in a%20b.txt. The name must lead to an absolute
    // path, which joining it to the directory provides.
    std::string uri(const std::string& name) const {
        GCharPtr text(g_filename_to_uri((dir.path() / name).c_str(), nullptr, nullptr));
        return text.get();
    }

    TempDir dir;
    // Stands before the app and the service, so it outlives them.
    PrivateBus bus;
    FakeApp app;
    services::OpenerService service;
};

TEST_F(OpenerRevealTest, FileManagerShowsTheResolvedItems) {
    auto manager = file_manager(bus, true);
    auto desktop = portal(bus);
    EXPECT_EQ(reveal({(dir.path() / "link").string(), (dir.path() / "second.txt").string()}),
              std::make_pair(true, Json(nullptr)));
    manager->with_calls([&](const std::vector<testing::ReceivedCall>& calls) {
        // Inside the lambda an ASSERT leaves the lambda only, but that is enough to keep calls[0]
        // from being read when there is none.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].method, "ShowItems");
        GCharPtr printed(g_variant_print(calls[0].parameters.get(), FALSE));
        // The symlink is resolved and the blank is escaped in the URL.
        EXPECT_EQ(std::string(printed.get()), "(['" + uri("a b.txt") + "', '" + uri("second.txt") + "'], '')");
        // uri() builds the text expected above, so this literal checks the escaping without
        // depending on it.
        EXPECT_NE(std::string(printed.get()).find("a%20b.txt"), std::string::npos);
    });
    // The portal is a fallback: once ShowItems succeeds it must not be asked.
    EXPECT_TRUE(desktop->methods().empty());
}

TEST_F(OpenerRevealTest, PortalGetsADescriptorOfTheFirstPathWhenTheFileManagerFails) {
    auto manager = file_manager(bus, false);
    auto desktop = portal(bus);
    // second.txt is named first on purpose, as only the first path is passed to the portal.
    EXPECT_EQ(reveal({(dir.path() / "second.txt").string(), (dir.path() / "a b.txt").string()}),
              std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(manager->methods(), std::vector<std::string>{"ShowItems"});
    desktop->with_calls([&](const std::vector<testing::ReceivedCall>& calls) {
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].method, "OpenDirectory");
        const char* parent = nullptr;
        gint32 handle = -1;
        GVariant* options = nullptr;
        // "&s" borrows the string from the message, while "@a{sv}" hands out a new reference,
        // which is why options is released below and parent isn't.
        g_variant_get(calls[0].parameters.get(), "(&sh@a{sv})", &parent, &handle, &options);
        EXPECT_STREQ(parent, "");
        // The handle is an index into the descriptors sent with the message, not a descriptor
        // number, so 0 means fds[0].
        EXPECT_EQ(handle, 0);
        EXPECT_EQ(g_variant_n_children(options), 0u);
        g_variant_unref(options);
        ASSERT_EQ(calls[0].fds.size(), 1u);
        // The descriptor is open on the file itself and not on its folder, although the method is
        // called OpenDirectory.
        EXPECT_EQ(fd_target(calls[0].fds[0]), (dir.path() / "second.txt").string());
    });
}

TEST_F(OpenerRevealTest, PortalAloneServesWhenNoFileManagerIsThere) {
    auto desktop = portal(bus);
    // A file manager that isn't on the bus leads to the portal just as a failing one does.
    EXPECT_EQ(reveal({(dir.path() / "a b.txt").string()}), std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(desktop->methods(), std::vector<std::string>{"OpenDirectory"});
}

TEST_F(OpenerRevealTest, FailuresReachThePage) {
    // Neither service on the bus: the portal's error is the answer.
    auto [ok, text] = reveal({(dir.path() / "a b.txt").string()});
    EXPECT_FALSE(ok);
    // Only the name is looked for, since the rest of the message is left to D-Bus.
    EXPECT_NE(text.get<std::string>().find("org.freedesktop.portal.Desktop"), std::string::npos) << text;

    auto manager = file_manager(bus, true);
    EXPECT_EQ(reveal({(dir.path() / "missing.txt").string()}),
              std::make_pair(false, Json("No such file or directory (os error 2)")));
    // One missing path fails the whole request, even though the first one exists.
    EXPECT_EQ(reveal({(dir.path() / "a b.txt").string(), (dir.path() / "gone").string()}),
              std::make_pair(false, Json("No such file or directory (os error 2)")));
    // The paths are resolved before anything is sent, so a working file manager has seen neither
    // request, not even the path that exists.
    EXPECT_TRUE(manager->methods().empty());
}

} // namespace
} // namespace orvane
