/*
 * Covers finding the distribution version, gathering the machine's facts, and handing those facts
 * to pages. Detection runs over fixture directories turned into a VersionSources, so its results
 * don't depend on the machine, while the lsb_release runner is tried with fake programs placed
 * first on PATH. The later tests mostly fill an OsFacts by hand and follow it along two routes: as
 * a script evaluated in a JavaScript context, and as answers to service commands.
 */
#include "services/os/os_facts.h"
#include "services/os/os_service.h"
#include "services/os/os_version.h"

#include "page_script_context.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <csignal>
#include <thread>

namespace orvane {
namespace {

using testing::call;
using testing::FakeApp;
using testing::read_file;
using testing::settled;

const std::filesystem::path kFixtures = std::filesystem::path(ORVANE_SOURCE_DIR) / "tests/fixtures/os";

// The fixture directory takes the place of the file system root, so detection looks for release
// files below it. Without an lsb_release.txt the output field keeps its default, which stands for
// a machine where the tool gave nothing.
os::VersionSources fixture(const std::string& name) {
    os::VersionSources sources;
    sources.root = kFixtures / name;
    auto lsb = sources.root / "lsb_release.txt";
    if (std::filesystem::exists(lsb))
        sources.lsb_release_output = read_file(lsb);
    return sources;
}

// lsb_release stand-ins on PATH: one that answers, one that fails, and one
// that hangs with a child holding its output open.
TEST(OsVersion, LsbReleaseRunsWithATimeLimit) {
    testing::TempDir dir;
    // Each call overwrites the same file, so only the latest fake is in effect. The execute
    // permission is needed for the file to be run as a program.
    auto fake = [&](const std::string& body) {
        testing::write_file(dir.path() / "lsb_release", "#!/bin/sh\n" + body);
        std::filesystem::permissions(dir.path() / "lsb_release", std::filesystem::perms::owner_all);
    };
    // The temporary directory comes first so the fake hides any installed lsb_release; the system
    // directories stay so that the script can find sleep.
    testing::ScopedEnv path("PATH", (dir.path().string() + ":/usr/bin:/bin").c_str());
    using namespace std::chrono_literals;

    // Echoing the first argument back shows which option the runner passes, and the expected text
    // shows that the trailing newline is kept.
    fake("echo \"Description: Test OS $1\"\n");
    EXPECT_EQ(os::run_lsb_release(), std::optional<std::string>("Description: Test OS -a\n"));
    // Output written before a failing exit is dropped: the result is empty, not "partial".
    fake("echo partial; exit 1\n");
    EXPECT_EQ(os::run_lsb_release(), std::nullopt);

    const auto pid_file = dir.path() / "child.pid";
    // The background sleep inherits the script's output, so that output stays open even when the
    // shell alone is killed. A reader waiting for its end would then hang for the full 60 s.
    fake("sleep 60 & echo $! > '" + pid_file.string() + "'\necho started\nwait\n");
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(os::run_lsb_release(), std::nullopt);
    // Killed at the limit, not waited for: far below the 60 s it would take.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
    // Its child went with it.
    ASSERT_TRUE(std::filesystem::exists(pid_file));
    pid_t child = std::stoi(read_file(pid_file));
    auto ended = [&] {
        // Ended, or a zombie waiting for whoever inherited it to reap it.
        std::string stat = read_file("/proc/" + std::to_string(child) + "/stat");
        // The program name in the stat line is in parentheses and may itself hold spaces or
        // parentheses, so the last one is searched for. The state letter follows two characters
        // later: "123 (sleep) Z 1" gives Z.
        auto close = stat.rfind(')');
        return stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
    };
    EXPECT_TRUE(testing::wait_until(ended)) << child;
}

TEST(OsVersion, DetectedFromFixtureReleaseFiles) {
    const std::pair<const char*, const char*> cases[] = {
        // lsb_release comes first and wins over os-release.
        {"debian-lsb", "12.0.0"},
        {"ubuntu-lsb", "22.4.0"},
        {"arch-lsb", "Rolling Release"},
        // "n/a" from lsb_release falls through to os-release.
        {"lsb-na", "39.0.0"},
        {"os-release-ubuntu", "24.4.0"},
        {"os-release-usrlib", "21.3.1"},
        {"os-release-custom", "bookworm-beta"},
        {"tumbleweed", "Rolling Release 20240101"},
        {"arch-os-release", "Rolling Release"},
        // os-release without a version: the distribution's own file decides.
        {"debian-sid", "trixie/sid"},
        {"fedora-release", "39.0.0"},
        {"alpine-release", "3.19.1"},
        {"centos-release", "7.9.2009"},
        {"arch-release-only", "Rolling Release"},
        {"unknown", "Unknown"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(os::version_text(os::detect_version(fixture(name))), expected) << name;
}

TEST(OsVersion, ParsesNumericRollingCustomAndEmptyTexts) {
    // One to three numeric parts become a three-part version, with missing parts set to zero and
    // leading zeros dropped, so "22.04" gives 22.4.0. Surrounding white space is ignored. A fourth
    // part, an empty part as in "12.", or a leading letter leaves the text as it was.
    const std::pair<const char*, const char*> cases[] = {
        {"12", "12.0.0"},
        {"22.04", "22.4.0"},
        {"3.19.1", "3.19.1"},
        {" 7.9.2009\n", "7.9.2009"},
        {"Rolling", "Rolling Release"},
        {"1.2.3.4", "1.2.3.4"},
        {"12.", "12."},
        {".5", ".5"},
        {"v12", "v12"},
        {"", "Unknown"},
        {"  ", "Unknown"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(os::version_text(os::parse_version(text)), expected) << '"' << text << '"';
    // The text alone cannot tell a version kept verbatim from a parsed one, so the kind is checked
    // too.
    EXPECT_EQ(os::parse_version("1.2.3.4").kind, os::OsVersion::Kind::Custom);
    EXPECT_EQ(os::parse_version("12").kind, os::OsVersion::Kind::Semantic);
}

TEST(OsFacts, FixedMembersAndTheMachineVersion) {
    auto facts = os::gather_facts();
    EXPECT_EQ(facts.eol, "\n");
    EXPECT_EQ(facts.os_type, "linux");
    EXPECT_EQ(facts.platform, "linux");
    EXPECT_EQ(facts.family, "unix");
    EXPECT_EQ(facts.exe_extension, "");
#if defined(__x86_64__)
    EXPECT_EQ(facts.arch, "x86_64");
#endif
    // The real machine's sources give the same answer as detection over them.
    EXPECT_EQ(facts.version, os::version_text(os::detect_version({os::run_lsb_release(), "/"})));
    // This needs a machine whose version can be detected; on any other the test fails.
    EXPECT_NE(facts.version, "Unknown");
}

using test_support::Js;

TEST(OsFacts, PageScriptDefinesAFrozenReadOnlyGlobal) {
    os::OsFacts facts;
    // The quote, the closing script tag and the non-ASCII letter must all come through the
    // generated script unchanged.
    facts.version = "Rolling Release \"</script>\u00e9";
    facts.arch = "x86_64";
    Js js;
    ASSERT_EQ(js.eval(os::facts_script(facts)), "undefined");
    EXPECT_EQ(js.eval("JSON.stringify(window.__ORVANE_OS_FACTS__)"),
              "{\"arch\":\"x86_64\",\"eol\":\"\\n\",\"exe_extension\":\"\",\"family\":\"unix\","
              "\"os_type\":\"linux\",\"platform\":\"linux\",\"version\":\"Rolling Release \\\"</script>\u00e9\"}");
    EXPECT_EQ(js.eval("Object.isFrozen(window.__ORVANE_OS_FACTS__)"), "true");
    // Strict mode matters here: in ordinary code, assigning to a frozen object's property is
    // silently ignored and nothing is thrown.
    EXPECT_EQ(js.eval("'use strict'; try { window.__ORVANE_OS_FACTS__.platform = 'x'; 'assigned' } "
                      "catch (e) { 'threw' }"),
              "threw");
    // Without strict mode the assignment to the global does nothing, so the original object is
    // still the one read.
    EXPECT_EQ(js.eval("window.__ORVANE_OS_FACTS__ = {}; window.__ORVANE_OS_FACTS__.platform"), "linux");
    EXPECT_EQ(js.eval("delete window.__ORVANE_OS_FACTS__; typeof window.__ORVANE_OS_FACTS__"), "object");
    // Running the script a second time in the same page changes nothing.
    EXPECT_EQ(js.eval(os::facts_script(facts)), "undefined");
}

TEST(OsService, AnswersPlatformArchAndVersionFromTheFacts) {
    os::OsFacts facts;
    facts.version = "12.0.0";
    facts.arch = "x86_64";
    // The platform is not set above, so the "linux" answer comes from the default in OsFacts.
    services::OsService service(facts);
    FakeApp app;
    EXPECT_EQ(settled(call(service, app, "platform")), std::make_pair(true, Json("linux")));
    EXPECT_EQ(settled(call(service, app, "arch")), std::make_pair(true, Json("x86_64")));
    EXPECT_EQ(settled(call(service, app, "version")), std::make_pair(true, Json("12.0.0")));
    // The family and os_type values exist in the facts but are not commands of the service.
    for (const char* other : {"hostname", "locale", "family", "os_type"}) {
        auto called = call(service, app, other);
        EXPECT_FALSE(called.handled) << other;
    }
    EXPECT_NE(service.page_script().find("\"version\":\"12.0.0\""), std::string::npos);
}

} // namespace
} // namespace orvane
