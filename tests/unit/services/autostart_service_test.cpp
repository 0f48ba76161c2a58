/*
 * Exercises login autostart at two levels: the functions that turn a launch record into
 * desktop-entry text, and the service whose commands write, look for and delete the file holding
 * it. The data runs from APPIMAGE or the running executable to a record, then to a quoted Exec
 * line, then to a file under HOME. Both variables belong to the whole process, so the tests that
 * write files point HOME at a temporary directory before they set the service up. Texts are
 * compared byte for byte, because other programs have to parse them.
 */
#include "services/autostart/autostart_service.h"
#include "services/autostart/launch_entry.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <sys/stat.h>

namespace orvane {
namespace {

using testing::call;
using testing::FakeApp;
using testing::read_file;
using testing::ScopedEnv;
using testing::settled;
using testing::TempDir;
using testing::write_file;

// The kernel's link to the running program, here the test binary, which is the path a launch
// record takes when APPIMAGE gives none.
std::string own_executable() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

TEST(AutostartEntry, ContentIsTheEightLinesWithoutFinalLineFeed) {
    struct Case {
        autostart::LaunchRecord record;
        std::string expected;
    };
    // A blank always follows the path and the arguments come after it, so a record without
    // arguments leaves Exec= ending in that blank. The last line has no line feed.
    const Case cases[] = {
        {{"Orvane", "/usr/bin/orvane-desktop", {}},
         "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Orvane\nComment=Orvanestartup script\n"
         "Exec=/usr/bin/orvane-desktop \nStartupNotify=false\nTerminal=false"},
        // A path with blanks is quoted, so that it stays one argument.
        {{"Orvane", "/home/a b/Orvane App.AppImage", {}},
         "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Orvane\nComment=Orvanestartup script\n"
         "Exec=\"/home/a b/Orvane App.AppImage\" \nStartupNotify=false\nTerminal=false"},
        {{"Other", "/opt/x", {"--hidden", "-v"}},
         "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Other\nComment=Otherstartup script\n"
         "Exec=/opt/x --hidden -v\nStartupNotify=false\nTerminal=false"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(autostart::entry_content(c.record), c.expected);
}

TEST(AutostartEntry, ExecArgumentsFollowTheDesktopEntryQuotingRules) {
    // Two layers are applied in turn. Quoting turns $ into \$, and the escaping of the string
    // value then makes it \\$; a single backslash becomes two and then four. A % is doubled but
    // does not call for quotes by itself, as /opt/100%% shows. In the last row the input holds a
    // real tab followed by "here", and the output a backslash and the letter t.
    const std::pair<std::string_view, std::string_view> cases[] = {
        // Plain paths stay byte for byte, UTF-8 included.
        {"/usr/bin/orvane-desktop", "/usr/bin/orvane-desktop"},
        {"/home/zoë/Apps/Orvane-0.2.0_x86+64.AppImage", "/home/zoë/Apps/Orvane-0.2.0_x86+64.AppImage"},
        {"/opt/a b/orvane", "\"/opt/a b/orvane\""},
        {"/opt/it's/orvane", "\"/opt/it's/orvane\""},
        // Inside quotes ", `, $ and \ take a backslash, which the string
        // value's own escaping then doubles.
        {"/opt/say \"hi\"/orvane", "\"/opt/say \\\\\"hi\\\\\"/orvane\""},
        {"/opt/$HOME`x`/orvane", "\"/opt/\\\\$HOME\\\\`x\\\\`/orvane\""},
        {"/opt/back\\slash/orvane", "\"/opt/back\\\\\\\\slash/orvane\""},
        // A % is a field code unless doubled.
        {"/opt/100%/orvane", "/opt/100%%/orvane"},
        {"/opt/100% sure/orvane", "\"/opt/100%% sure/orvane\""},
        {"/opt/tab\there", "\"/opt/tab\\there\""},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(autostart::exec_argument(path), expected) << path;
}

// A desktop-entry reader (GLib's key file and shell-style argument parser, as
// launchers use them) gets each path back as one whole argument.
TEST(AutostartEntry, ExecLineReadsBackAsTheSamePath) {
    const char* paths[] = {
        "/usr/bin/orvane-desktop", "/opt/a b/Orvane App.AppImage", "/opt/it's/orvane",      "/opt/say \"hi\"/orvane",
        "/opt/$HOME`x`/orvane",    "/opt/back\\slash/orvane",      "/opt/100% sure/orvane", "/opt/tab\there"};
    for (const char* path : paths) {
        // The extra --flag shows where the path ends: a quoting mistake would split the path or
        // swallow the flag, and the count of two would fail.
        std::string content = autostart::entry_content({"Orvane", path, {"--flag"}});
        GKeyFile* file = g_key_file_new();
        ASSERT_TRUE(g_key_file_load_from_data(file, content.data(), content.size(), G_KEY_FILE_NONE, nullptr)) << path;
        // Undoes the outer layer, the escapes of the string value, so \\$ is \$ again. The shell
        // parser below then removes the quotes and the inner backslashes, which is why the two
        // must run in this order.
        char* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        ASSERT_NE(exec, nullptr) << path;
        int argc = 0;
        char** argv = nullptr;
        ASSERT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr)) << exec;
        ASSERT_EQ(argc, 2) << exec;
        // Field codes are expanded last: %% stands for one %.
        std::string first = argv[0];
        // Erases one % of a pair and goes on behind the one that is kept, so that it is not paired
        // again with what follows. In "/opt/100%% sure" the pair is found at 8, and the next
        // search starts at 9.
        for (size_t at = first.find("%%"); at != std::string::npos; at = first.find("%%", at + 1))
            first.erase(at, 1);
        EXPECT_EQ(first, path) << exec;
        EXPECT_STREQ(argv[1], "--flag");
        g_strfreev(argv);
        g_free(exec);
        g_key_file_free(file);
    }
}

TEST(AutostartEntry, DirectoryComesFromHomeNotXdgConfigHome) {
    ScopedEnv home("HOME", "/tmp/some-home");
    // Set to a different directory, so that a lookup which honoured this variable would give
    // another path and fail.
    ScopedEnv xdg("XDG_CONFIG_HOME", "/tmp/elsewhere");
    auto dir = autostart::autostart_directory();
    ASSERT_TRUE(dir.ok());
    EXPECT_EQ(dir->string(), "/tmp/some-home/.config/autostart");
}

TEST(AutostartEntry, EmptyHomeFallsBackToTheUserDatabase) {
    ScopedEnv home("HOME", "");
    auto dir = autostart::autostart_directory();
    ASSERT_TRUE(dir.ok());
    // This is what an empty HOME would give if it were joined as it stands. The real directory
    // depends on the user running the tests, so only its form is checked.
    EXPECT_NE(dir->string(), "/.config/autostart");
    EXPECT_EQ(dir->filename(), "autostart");
    EXPECT_TRUE(dir->is_absolute());
}

TEST(AutostartEntry, LaunchRecordPrefersValidUtf8AppImage) {
    {
        ScopedEnv appimage("APPIMAGE", "/home/u/Apps/Orvane-0.1.0.AppImage");
        auto record = autostart::make_launch_record("Orvane");
        ASSERT_TRUE(record.ok());
        EXPECT_EQ(record->app_path, "/home/u/Apps/Orvane-0.1.0.AppImage");
    }
    {
        // The bytes 0xff and 0xfe occur nowhere in UTF-8, so the value cannot be written as text
        // and the running executable is used instead.
        ScopedEnv appimage("APPIMAGE", "/home/u/\xff\xfe.AppImage");
        auto record = autostart::make_launch_record("Orvane");
        ASSERT_TRUE(record.ok());
        EXPECT_EQ(record->app_path, own_executable());
    }
    {
        ScopedEnv appimage("APPIMAGE", nullptr);
        auto record = autostart::make_launch_record("Orvane");
        ASSERT_TRUE(record.ok());
        EXPECT_EQ(record->app_path, own_executable());
        EXPECT_TRUE(record->args.empty());
    }
}

class AutostartServiceTest : public ::testing::Test {
  protected:
    // Done here and not in a constructor because ASSERT needs a function that returns void, and a
    // fatal failure in SetUp keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(service.setup(app).ok()); }

    std::pair<bool, Json> run(const std::string& command) { return settled(call(service, app, command)); }
    std::filesystem::path entry() const { return home.path() / ".config/autostart/Orvane.desktop"; }

    // The order of these members matters: home must exist before home_env takes its path, and both
    // variables are in place before SetUp calls the service. With APPIMAGE unset, the entries name
    // the test binary.
    TempDir home;
    ScopedEnv home_env{"HOME", home.path().c_str()};
    ScopedEnv appimage_env{"APPIMAGE", nullptr};
    FakeApp app;
    services::AutostartService service;
};

TEST_F(AutostartServiceTest, EnableDisableRoundTripWithExactBytes) {
    ASSERT_FALSE(std::filesystem::exists(home.path() / ".config"));
    // A missing directory means "not enabled" and is not reported as an error.
    EXPECT_EQ(run("is_enabled"), std::make_pair(true, Json(false)));

    EXPECT_EQ(run("enable"), std::make_pair(true, Json(nullptr)));
    // Both missing directories were made.
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / ".config/autostart"));
    // The path is inserted without quotes, so this text holds only when the test binary lies at a
    // path that needs none.
    const std::string expected = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Orvane\n"
                                 "Comment=Orvanestartup script\nExec=" +
                                 own_executable() + " \nStartupNotify=false\nTerminal=false";
    EXPECT_EQ(read_file(entry()), expected);
    EXPECT_EQ(run("is_enabled"), std::make_pair(true, Json(true)));

    // A second enable leaves one file with the same content.
    EXPECT_EQ(run("enable"), std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(read_file(entry()), expected);
    // Counting the directory's entries shows that neither a second entry nor a temporary file was
    // left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path() / ".config/autostart"),
                            std::filesystem::directory_iterator{}),
              1);

    EXPECT_EQ(run("disable"), std::make_pair(true, Json(nullptr)));
    EXPECT_FALSE(std::filesystem::exists(entry()));
    EXPECT_EQ(run("is_enabled"), std::make_pair(true, Json(false)));
}

TEST_F(AutostartServiceTest, DisableWithoutEntrySucceedsAndChangesNothing) {
    write_file(home.path() / ".config/autostart/Other.desktop", "x");
    // Disabling is about the end state, so a missing entry is a success. The other program's file
    // shows that only the service's own entry is touched.
    EXPECT_EQ(run("disable"), std::make_pair(true, Json(nullptr)));
    EXPECT_TRUE(std::filesystem::exists(home.path() / ".config/autostart/Other.desktop"));
    EXPECT_FALSE(std::filesystem::exists(entry()));
}

TEST_F(AutostartServiceTest, ForeignEntryCountsAsEnabledAndIsOverwrittenOrRemoved) {
    write_file(entry(), "[Desktop Entry]\nExec=/usr/bin/something-else\n");
    // Only the presence of the file counts, not what its Exec line starts.
    EXPECT_EQ(run("is_enabled"), std::make_pair(true, Json(true)));
    EXPECT_EQ(run("disable"), std::make_pair(true, Json(nullptr)));
    EXPECT_FALSE(std::filesystem::exists(entry()));

    // Longer than the new entry, so a write that did not cut the file first would leave a tail of
    // old bytes.
    write_file(entry(), std::string(5000, 'z'));
    EXPECT_EQ(run("enable"), std::make_pair(true, Json(nullptr)));
    // rfind with position 0 can match only at the start, which makes this a test for the leading
    // text.
    EXPECT_EQ(read_file(entry()).rfind("[Desktop Entry]\nType=Application\n", 0), 0u);
    // Nothing of the old content is left (the executable's path may hold a 'z').
    EXPECT_EQ(read_file(entry()).find("zzzz"), std::string::npos);
    EXPECT_LT(read_file(entry()).size(), 5000u);
}

TEST_F(AutostartServiceTest, NewFileHonoursTheUmask) {
    // The mask belongs to the whole process. It is put back before the first assertion, so that a
    // failure cannot leave it changed for later tests.
    mode_t old = ::umask(027);
    auto result = run("enable");
    ::umask(old);
    ASSERT_TRUE(result.first);
    struct stat info {};
    ASSERT_EQ(::stat(entry().c_str(), &info), 0);
    // A mask of 027 takes write from the group and everything from others: 0666 becomes 0640 for
    // the file, and 0777 becomes 0750 for the directory below.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    ASSERT_EQ(::stat((home.path() / ".config/autostart").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0750u);
}

TEST_F(AutostartServiceTest, FailuresCarryTheOsErrorText) {
    // A file where the directory should be.
    write_file(home.path() / ".config", "not a directory");
    // Only enable needs the directory and reports the failure. With a file in the way there can be
    // no entry, so is_enabled answers false and disable has nothing to remove.
    EXPECT_EQ(run("enable"), std::make_pair(false, Json("Not a directory (os error 20)")));
    EXPECT_EQ(run("is_enabled"), std::make_pair(true, Json(false)));
    EXPECT_EQ(run("disable"), std::make_pair(true, Json(nullptr)));

    // The file has to go first, since the directories made next include .config itself.
    std::filesystem::remove(home.path() / ".config");
    // A directory where the entry file should be.
    std::filesystem::create_directories(entry());
    EXPECT_EQ(run("enable"), std::make_pair(false, Json("Is a directory (os error 21)")));
    // Something exists under the entry's name, which is enough to count as enabled, but disable
    // deletes files only and reports the directory as an error.
    EXPECT_EQ(run("is_enabled"), std::make_pair(true, Json(true)));
    EXPECT_EQ(run("disable"), std::make_pair(false, Json("Is a directory (os error 21)")));
}

// Stands outside the fixture because that one unsets APPIMAGE, which has to hold a path here
// before setup runs.
TEST(AutostartService, AppImageNamesTheExecLine) {
    TempDir home;
    ScopedEnv home_env("HOME", home.path().c_str());
    ScopedEnv appimage("APPIMAGE", "/home/u/Applications/Orvane-0.1.0-x86_64.AppImage");
    FakeApp app;
    services::AutostartService service;
    ASSERT_TRUE(service.setup(app).ok());
    EXPECT_EQ(settled(call(service, app, "enable")), std::make_pair(true, Json(nullptr)));
    // The line feeds at both ends, with the blank after the path, tie the match to one whole Exec
    // line.
    EXPECT_NE(read_file(home.path() / ".config/autostart/Orvane.desktop")
                  .find("\nExec=/home/u/Applications/Orvane-0.1.0-x86_64.AppImage \n"),
              std::string::npos);
}

TEST(AutostartService, UnknownCommandsAreNotTaken) {
    FakeApp app;
    services::AutostartService service;
    ASSERT_TRUE(service.setup(app).ok());
    auto called = call(service, app, "toggle");
    EXPECT_FALSE(called.handled);
    // A command that is not taken must also stay unanswered, so that whoever gets the false can
    // still give the one answer.
    EXPECT_EQ(called.answer->count(), 0);
}

} // namespace
} // namespace orvane
