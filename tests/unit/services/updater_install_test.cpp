// Installing a verified package: the privileged chain with fake pkexec,
// zenity, kdialog, sudo, dpkg and rpm on PATH, and AppImage replacement
// with its backup restored on every failure.

#include "base/logger.h"
#include "base/scratch_dir.h"
#include "core/build_version.h"
#include "services/updater/appimage_replace.h"
#include "services/updater/install.h"
#include "services/updater/privileged_install.h"
#include "services/updater/updater.h"
#include "services/updater/updater_service.h"
#include "updater_peers.h"

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <regex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvane;
using namespace orvane::updater;
using namespace orvane::testing;
namespace fs = std::filesystem;

namespace {

// A success is turned into the text "<ok>" because a successful Status has no error to read.
// Tables that compare messages then show an unexpected success as a plain mismatch, with both
// texts printed.
std::string error_of(const Status& s) {
    return s.ok() ? "<ok>" : s.error().message;
}

// The step an install failed at, by name; the page is only shown the text.
std::string step_of(const Status& s) {
    if (s.ok())
        return "<ok>";
    auto step = install_step_of(s.error());
    return step ? std::string(install_step_name(*step)) : "<none>";
}

// Copies by length, not up to a terminator, so packages and version markers with NUL bytes inside
// arrive whole.
std::vector<std::uint8_t> bytes_of(std::string_view s) {
    return {s.begin(), s.end()};
}

// A program as an AppImage update carries it: its bytes, then the version
// marker that every build of the program holds.
std::string versioned(std::string program, std::string_view version = "0.2.0") {
    program += std::string(config::kVersionMarkerPrefix) + std::string(version);
    // The NUL ends the version and is part of the marker: a marker without it is expected to be
    // unreadable in AnAppImageOfAnotherVersionIsRefused. It is pushed as a character because
    // appending the literal "\0" would add nothing.
    program.push_back('\0');
    return program;
}

// A real package of each kind at a version, built once with the system's own
// tools (dpkg-deb, rpmbuild), so that their version is read as the shipped
// packages' is.
std::string built_package(const std::string& kind, const std::string& version) {
    // Each kind and version is built once per process, under a key such as "deb-0.2.0". Every
    // build starts an external packaging tool, and several tests ask for the same packages.
    static std::map<std::string, std::string> cache;
    const std::string key = kind + "-" + version;
    if (auto it = cache.find(key); it != cache.end())
        return it->second;
    // Whatever the test has set PATH and TMPDIR to.
    char pattern[] = "/tmp/orvane-packages-XXXXXX";
    fs::path root = ::mkdtemp(pattern);
    fs::create_directories(root);
    std::string command;
    fs::path out;
    // Only "deb" is told apart here; any other kind goes down the rpmbuild branch.
    if (kind == "deb") {
        fs::create_directories(root / "pkg/DEBIAN");
        // The control file is the whole package: it has no files to install. Its Version field is
        // what the version check later reads back, so the version under test goes in here
        // unchanged.
        write_file(root / "pkg/DEBIAN/control", "Package: orvane-desktop\nVersion: " + version +
                                                    "\nArchitecture: amd64\nMaintainer: Orvane <dev@orvane.example>\n"
                                                    "Description: test package\n");
        out = root / "package.deb";
        // PATH is set for this one command because a test may already have pointed it at the fake
        // tools. Naming gzip fixes the compression, whose default differs between distributions'
        // dpkg-deb.
        command = "PATH=/usr/bin:/bin TMPDIR=/tmp dpkg-deb --build -Zgzip " + (root / "pkg").string() + " " +
                  out.string() + " >/dev/null 2>&1";
    } else {
        write_file(root / "package.spec", "Name: orvane-desktop\nVersion: " + version +
                                              "\nRelease: 1\nSummary: test\nLicense: none\nBuildArch: noarch\n"
                                              "%description\ntest\n%files\n");
        // The _topdir setting keeps rpmbuild's whole working tree under root, so the result is
        // found there and removed with the rest, and nothing lands in the user's home.
        command = "PATH=/usr/bin:/bin TMPDIR=/tmp rpmbuild -bb --define '_topdir " + (root / "rpm").string() +
                  "' --define '_build_id_links none' " + (root / "package.spec").string() + " >/dev/null 2>&1";
        // rpmbuild names its output name-version-release.arch, so for 0.2.0 this is
        // orvane-desktop-0.2.0-1.noarch.rpm. The "1" and "noarch" repeat Release and BuildArch in
        // the spec above and must change with them.
        out = root / "rpm/RPMS/noarch" / ("orvane-desktop-" + version + "-1.noarch.rpm");
    }
    // EXPECT is used instead of ASSERT because gtest's ASSERT macros return without a value, which
    // a function returning a string does not allow. A failed build therefore carries on and its
    // result is cached like any other.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::string bytes = read_file(out);
    fs::remove_all(root);
    EXPECT_FALSE(bytes.empty()) << "no package built by: " << command;
    cache[key] = bytes;
    return bytes;
}

// A function with a local static puts the build off until the first test that needs the package; a
// global would run dpkg-deb at program start, even when no such test is selected.
const std::string& kDeb() {
    static const std::string deb = built_package("deb", "0.2.0");
    return deb;
}

std::string rpm_bytes() {
    static const std::string rpm = built_package("rpm", "0.2.0");
    return rpm;
}

// Entries left behind under a directory whose names start with prefix.
std::vector<std::string> leftovers(const fs::path& dir, std::string_view prefix) {
    // With the error code passed, a directory that does not exist yields no entries instead of
    // throwing, so callers may ask about places that were never created.
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        if (e.path().filename().string().rfind(prefix, 0) == 0)
            out.push_back(e.path().string());
    }
    return out;
}

// A missing file gives an empty list, which is how a run in which no fake logged anything appears.
// Callers that index the result check its size first.
std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

// The mask keeps the set-user-ID, set-group-ID and sticky bits beside the nine permission bits and
// drops the file type. A mask of 0777 would hide the very bits that the set-ID test looks for. If
// stat fails the result is 0, since the struct starts zeroed.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// gtest makes a new fixture for each test, and every path here hangs off its own dir_, so tests do
// not see one another's files. A test usually declares an Env first, then calls tools(), then
// install(), and finally reads fake_log() and copy() or the target to learn what happened.
class UpdaterInstallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(bin());
        fs::create_directories(tmp());
        fs::create_directories(cache());
        fs::create_directories(app_dir());
        // The mode 0751 set on this file is deliberately not the common 0755: a replacement that
        // fell back on a default mode, instead of keeping the old one, would be noticed.
        write_file(target(), "the running application\n");
        ::chmod(target().c_str(), 0751);
    }

    fs::path bin() const { return dir_.path() / "bin"; }
    fs::path tmp() const { return dir_.path() / "tmp"; }
    fs::path cache() const { return dir_.path() / "cache"; }
    fs::path app_dir() const { return dir_.path() / "apps"; }
    fs::path target() const { return app_dir() / "Orvane.AppImage"; }
    fs::path fake_log() const { return dir_.path() / "fake.log"; }
    fs::path copy() const { return dir_.path() / "copy"; }

    // Puts these fakes, and only these, on PATH, beside the system's own
    // programs that the privileged step and the version check use.
    void tools(const std::vector<const char*>& names) {
        // Calls add up: fakes from an earlier call stay in bin(). A test that needs a tool to be
        // absent must clear the directory first, as PrivilegedChainTakesEachBranch does for each
        // row.
        for (const char* name : names)
            fs::copy_file(kUpdaterFixtures + "/fake-bin/" + name, bin() / name, fs::copy_options::overwrite_existing);
        for (const char* name : {"mktemp", "cat", "sha256sum", "rm", "grep", "dpkg-deb", "tar"}) {
            // The error code is ignored because on a second call in the same test the links
            // already exist.
            std::error_code ec;
            fs::create_symlink(fs::path("/usr/bin") / name, bin() / name, ec);
        }
    }

    // The environment of an install, restored afterwards.
    struct Env {
        // PATH is replaced, not extended, so a program that was not put in bin() cannot be found,
        // and a real pkexec or sudo is never started by name. TMPDIR, XDG_CACHE_HOME and the
        // directory of APPIMAGE are the three places where scratch directories may go. Declare an
        // Env before any further ScopedEnv, so that the later one overrides it and is undone
        // first.
        explicit Env(const UpdaterInstallTest& t)
            : path("PATH", t.bin().c_str()), tmpdir("TMPDIR", t.tmp().c_str()),
              cache("XDG_CACHE_HOME", t.cache().c_str()), appimage("APPIMAGE", t.target().c_str()),
              log("FAKE_LOG", t.fake_log().c_str()), copy("FAKE_COPY", t.copy().c_str()) {}
        ScopedEnv path, tmpdir, cache, appimage, log, copy;
    };

    // The running version is always 0.1.0, and the default offer, 0.2.0, is the version of kDeb(),
    // rpm_bytes() and versioned(). With the defaults the version check passes, and a test gets to
    // the step it is really about.
    Status install(PackageKind kind, const std::string& bytes, const char* offered = "0.2.0") {
        Updater u(Settings{}, kind, SemVer::parse("0.1.0").value());
        return u.install(bytes_of(bytes), SemVer::parse(offered).value());
    }

    // Looks in all three places where a scratch directory may be made, whichever one the install
    // picked. The new AppImage is searched for beside the target only, because a rename replaces a
    // file atomically only within one file system.
    void expect_no_scratch_left() {
        for (const auto& dir : {tmp(), cache(), app_dir()}) {
            EXPECT_TRUE(leftovers(dir, "orvane-update-").empty()) << dir;
            EXPECT_TRUE(leftovers(dir, "orvane-current-app-backup-").empty()) << dir;
        }
        EXPECT_TRUE(leftovers(app_dir(), ".Orvane.AppImage.update-").empty());
    }

    TempDir dir_;
};

TEST_F(UpdaterInstallTest, PrivilegedChainTakesEachBranch) {
    Env env(*this);
    // The fakes log their arguments joined by single spaces without quotes, so these lines show
    // the dialog's arguments in that flat form.
    const std::string zenity_line =
        "zenity --password --title=Authentication Required --text=Enter your password to install the update:";
    const std::string kdialog_line = "kdialog --password Enter your password to install the update:";
    // "STEP" stands for the privileged step with its arguments, "PKG" for the
    // user's package file, "COPY" for the root's private copy of it.
    const std::string step = "/bin/sh -c " + std::string(privileged_install_script()) + " orvane-update " +
                             sha256_hex(bytes_of(kDeb())) + " dpkg -i deb PKG";
    const std::string dismissed = "Failed to install package: authentication was dismissed or refused";
    // A row names the fakes to install, the variables that steer them, and the whole log expected,
    // in order. Exit codes 126 and 127 are pkexec's own for a dismissed dialog and a refused
    // authorisation, and both end the chain. A refused dialog or sudo -S instead moves on to the
    // next means. In the last row no dialog yields a password, so sudo -S is skipped and only sudo
    // -n appears. The password given as "  hunter2 " must show up in the log without its spaces.
    struct Case {
        const char* name;
        std::vector<const char*> tools;
        std::vector<std::pair<const char*, const char*>> env;
        std::vector<std::string> expected;
        const char* error; // nullptr: succeeds
        // Defaults to what step_of() returns for a success, so successful rows can leave it out.
        const char* step = "<ok>";
    } cases[] = {
        {"pkexec", {"pkexec", "zenity", "sudo", "dpkg"}, {}, {"pkexec STEP", "dpkg -i COPY (present)"}, nullptr},
        // A dismissed or refused authentication is final: no second prompt.
        {"pkexec dismissed",
         {"pkexec", "zenity", "kdialog", "sudo", "dpkg"},
         {{"FAKE_PKEXEC_EXIT", "126"}},
         {"pkexec STEP"},
         dismissed.c_str(),
         "authentication"},
        {"pkexec refused",
         {"pkexec", "zenity", "kdialog", "sudo", "dpkg"},
         {{"FAKE_PKEXEC_EXIT", "127"}},
         {"pkexec STEP"},
         dismissed.c_str(),
         "authentication"},
        // Once the step ran with the rights, its outcome is the answer.
        {"dpkg lock held",
         {"pkexec", "zenity", "sudo", "dpkg"},
         {{"FAKE_TOOL_EXIT", "2"},
          {"FAKE_TOOL_STDERR", "dpkg: error: dpkg frontend lock was locked by another process with pid 4242"}},
         {"pkexec STEP", "dpkg -i COPY (present)"},
         "Failed to install package: dpkg lock held: another program is installing software; try again once it has "
         "finished",
         "package tool"},
        {"dpkg fails",
         {"pkexec", "zenity", "sudo", "dpkg"},
         {{"FAKE_TOOL_EXIT", "1"}},
         {"pkexec STEP", "dpkg -i COPY (present)"},
         "Failed to install package",
         "package tool"},
        {"no pkexec: zenity password, sudo -S",
         {"zenity", "kdialog", "sudo", "dpkg"},
         {{"FAKE_ZENITY_PASSWORD", "  hunter2 "}},
         {zenity_line, "sudo -S STEP", "password=hunter2", "dpkg -i COPY (present)"},
         nullptr},
        {"zenity refused, kdialog password, sudo -S refused, sudo -n",
         {"zenity", "kdialog", "sudo", "dpkg"},
         {{"FAKE_ZENITY_EXIT", "1"}, {"FAKE_KDIALOG_PASSWORD", "pw2"}, {"FAKE_SUDO_S_EXIT", "1"}},
         {zenity_line, kdialog_line, "sudo -S STEP", "password=pw2", "sudo -n STEP", "dpkg -i COPY (present)"},
         nullptr},
        {"no pkexec and no dialogs: sudo -n",
         {"sudo", "dpkg"},
         {},
         {"sudo -n STEP", "dpkg -i COPY (present)"},
         nullptr},
        {"everything refused",
         {"zenity", "kdialog", "sudo", "dpkg"},
         {{"FAKE_ZENITY_EXIT", "1"}, {"FAKE_KDIALOG_EXIT", "1"}, {"FAKE_SUDO_EXIT", "1"}},
         {zenity_line, kdialog_line, "sudo -n STEP"},
         "Failed to install package",
         "authentication"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the pkexec of the first rows would still be on PATH for the later ones and
        // would be used before any dialog or sudo.
        fs::remove_all(bin());
        fs::create_directories(bin());
        // The fakes add to the log, so lines left from the previous row would be taken for this
        // one's. The copy goes too, so that a match below proves this install handed the bytes
        // over.
        fs::remove(fake_log());
        fs::remove(copy());
        tools(c.tools);
        // The settings live until the end of the iteration and are then undone, before the next
        // row starts. They are held by pointer so that a growing vector moves only pointers, and
        // no ScopedEnv is destroyed early.
        std::vector<std::unique_ptr<ScopedEnv>> settings;
        for (const auto& [k, v] : c.env)
            settings.push_back(std::make_unique<ScopedEnv>(k, v));
        // Clearing the captured log limits the two password searches below to this install.
        log_lines().clear();
        auto status = install(PackageKind::Deb, kDeb());
        // The password is never written to the log.
        EXPECT_EQ(log_lines().text().find("hunter2"), std::string::npos);
        EXPECT_EQ(log_lines().text().find("pw2"), std::string::npos);
        if (c.error)
            EXPECT_EQ(error_of(status), c.error);
        else
            EXPECT_TRUE(status.ok()) << error_of(status);
        EXPECT_EQ(step_of(status), c.step);
        auto seen = lines_of(fake_log());
        ASSERT_FALSE(seen.empty());
        // The package file's path is the step's last argument.
        std::string pkg;
        // Whichever of pkexec, sudo -S or sudo -n ran, its line holds the step's arguments, and
        // the package path is the text after the last space. This relies on the temporary path
        // having no spaces. If several lines match, the last one counts; comparing all the lines
        // below would reveal any difference between them.
        for (const auto& line : seen)
            if (line.find(" orvane-update ") != std::string::npos)
                pkg = line.substr(line.rfind(' ') + 1);
        ASSERT_FALSE(pkg.empty());
        EXPECT_EQ(fs::path(pkg).filename(), "package.deb");
        // The layout is TMPDIR, then a directory of its own for this install, then package.deb, so
        // two levels up is the temporary directory.
        EXPECT_EQ(fs::path(pkg).parent_path().parent_path(), tmp());
        EXPECT_EQ(fs::path(pkg).parent_path().filename().string().rfind("orvane-update-deb-", 0), 0u);
        std::vector<std::string> expected;
        // The placeholders can only be filled in now, because the package's directory name is new
        // for each install. STEP has to be replaced first, since its text ends in PKG. Only the
        // first PKG in a line is replaced, so the privileged script must not contain that word
        // itself. Each line is copied, which leaves the table unchanged.
        for (auto line : c.expected) {
            if (auto at = line.find("STEP"); at != std::string::npos)
                line.replace(at, 4, step);
            if (auto at = line.find("PKG"); at != std::string::npos)
                line.replace(at, 3, pkg);
            expected.push_back(line);
        }
        // The tool is given the root's copy in a private directory, never
        // the user's file.
        static const std::regex private_copy("/tmp/orvane-root-update\\.[A-Za-z0-9]{6}/package\\.deb");
        // Only a path of exactly this form becomes COPY: "dpkg -i
        // /tmp/orvane-root-update.Ab12Cd/package.deb (present)" turns into "dpkg -i COPY
        // (present)". If dpkg were given the user's file, the line would stay as it is and the
        // comparison would fail.
        for (auto& line : seen)
            if (line.rfind("dpkg ", 0) == 0)
                line = std::regex_replace(line, private_copy, "COPY");
        // Comparing whole lists also catches what should not have run, such as a sudo line after a
        // dismissed pkexec dialog.
        EXPECT_EQ(seen, expected);
        if (!c.error) {
            // The bytes dpkg received are compared with the package itself, which shows the root's
            // copy to be complete and not merely present.
            EXPECT_EQ(read_file(copy()), kDeb());
        }
        // The user's package file is gone whether the install succeeded or failed; leaving it
        // behind on a failed attempt would fill the temporary directory.
        EXPECT_FALSE(fs::exists(pkg));
        expect_no_scratch_left();
    }
}

// A process of the user swaps the package file while the authentication
// dialog is open: the step refuses the copy, and no tool ever sees it.
TEST_F(UpdaterInstallTest, ASwappedPackageFileIsRefusedByThePrivilegedStep) {
    Env env(*this);
    tools({"pkexec", "sudo", "zenity", "dpkg"});
    // The replacement keeps the opening bytes of a Debian package, so it still looks like one.
    // That leaves the digest as the reason for the refusal, and the step name checked below
    // confirms it.
    ScopedEnv swap("FAKE_SWAP_PACKAGE", "!<arch>\ndebian-binary   something else entirely");
    auto status = install(PackageKind::Deb, kDeb());
    EXPECT_EQ(error_of(status), "Failed to install package: the package file changed after it was verified; nothing "
                                "was installed");
    EXPECT_EQ(step_of(status), "digest");
    auto seen = lines_of(fake_log());
    // A single line means that dpkg was not started and also that the refusal ended the chain:
    // sudo and zenity are on PATH, yet neither was tried.
    ASSERT_EQ(seen.size(), 1u) << ::testing::PrintToString(seen);
    EXPECT_EQ(seen[0].rfind("pkexec /bin/sh -c ", 0), 0u);
    EXPECT_FALSE(fs::exists(copy()));
    expect_no_scratch_left();
}

TEST_F(UpdaterInstallTest, StartFailuresAndRpm) {
    Env env(*this);
    // sudo is missing: its start failure is the answer.
    tools({"dpkg"});
    // With no pkexec and no dialog on PATH the chain comes down to sudo, which is absent as well.
    // Just the mention of sudo is checked, not the full wording.
    auto status = install(PackageKind::Deb, kDeb());
    EXPECT_NE(error_of(status).find("sudo"), std::string::npos) << error_of(status);
    EXPECT_EQ(step_of(status), "authentication");
    expect_no_scratch_left();

    fs::remove(fake_log());
    // The fake dpkg from the first half is still in bin(). The rpm line expected below therefore
    // also shows that the package's kind picks the tool, not what happens to be installed.
    tools({"pkexec", "rpm"});
    EXPECT_TRUE(install(PackageKind::Rpm, rpm_bytes()).ok());
    auto seen = lines_of(fake_log());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].rfind("pkexec /bin/sh -c ", 0), 0u) << seen[0];
    // The step's arguments are the script's name, the digest, the tool with its option, the kind
    // and the path. The search stops before the random part of the directory name, so package.rpm
    // is looked for separately.
    EXPECT_NE(seen[0].find(" orvane-update " + sha256_hex(bytes_of(rpm_bytes())) + " rpm -U rpm " + tmp().string() +
                           "/orvane-update-rpm-"),
              std::string::npos)
        << seen[0];
    EXPECT_NE(seen[0].find("/package.rpm"), std::string::npos);
    // As with dpkg, the path handed to rpm lies in the root's own directory, not under the test's
    // TMPDIR.
    EXPECT_EQ(seen[1].rfind("rpm -U /tmp/orvane-root-update.", 0), 0u) << seen[1];
    EXPECT_EQ(read_file(copy()), rpm_bytes());
}

// The package's own version binds it to the offer: a signed package of an
// older release, or of another one than offered, is refused before any
// authentication is asked for.
TEST_F(UpdaterInstallTest, APackageOfAnotherVersionIsRefused) {
    Env env(*this);
    tools({"pkexec", "dpkg", "rpm"});
    // Two rules apply, and the offer is compared first. The third row breaks both: 0.0.9 is
    // neither the offered 0.2.0 nor newer than the running 0.1.0, and the message speaks of the
    // offer. To get as far as the second rule, a row has to offer the very version its package
    // holds.
    struct Case {
        PackageKind kind;
        std::string bytes;
        const char* offered;
        std::string error;
    } cases[] = {
        {PackageKind::Deb, built_package("deb", "0.0.9"), "0.0.9",
         "the package's version 0.0.9 is not newer than the running version 0.1.0"},
        {PackageKind::Deb, built_package("deb", "0.1.0"), "0.1.0",
         "the package's version 0.1.0 is not newer than the running version 0.1.0"},
        {PackageKind::Deb, built_package("deb", "0.0.9"), "0.2.0",
         "the package is version 0.0.9, not the offered version 0.2.0"},
        {PackageKind::Rpm, built_package("rpm", "0.0.9"), "0.0.9",
         "the package's version 0.0.9 is not newer than the running version 0.1.0"},
        {PackageKind::Rpm, rpm_bytes(), "0.3.0", "the package is version 0.2.0, not the offered version 0.3.0"},
    };
    for (const auto& c : cases) {
        auto status = install(c.kind, c.bytes, c.offered);
        EXPECT_EQ(error_of(status), c.error);
        EXPECT_EQ(step_of(status), "package version");
        // No log file at all means pkexec was never started, so the user was not asked for a
        // password for a package that would be refused.
        EXPECT_FALSE(fs::exists(fake_log()));
    }
    // A package its tool cannot read has no version.
    std::string broken = kDeb().substr(0, 200);
    auto unread = install(PackageKind::Deb, broken);
    EXPECT_EQ(error_of(unread), "the package's version could not be read");
    EXPECT_EQ(step_of(unread), "package version");
    EXPECT_FALSE(fs::exists(fake_log()));
    expect_no_scratch_left();
}

TEST(PackageVersion, TheOfferedReleaseAndNewerThanTheRunningOne) {
    const SemVer running = SemVer::parse("1.4.2").value();
    // These rows call the check directly, without building packages. Semantic versioning puts a
    // pre-release before its release, so 1.4.2-rc.1 is older than the running 1.4.2, while
    // 2.0.0-beta.1 is newer because its major number is higher. A newer version is still refused
    // if it is not the one offered, as with 1.5.0 against 1.6.0. A Debian epoch such as "1:" or a
    // missing third number makes the text no version at all.
    struct Case {
        const char* package;
        const char* offered;
        const char* error; // nullptr: accepted
    } cases[] = {
        {"1.5.0", "1.5.0", nullptr},
        {"2.0.0-beta.1", "2.0.0-beta.1", nullptr},
        {"1.4.3", "1.4.3", nullptr},
        {"1.4.2", "1.4.2", "the package's version 1.4.2 is not newer than the running version 1.4.2"},
        {"1.4.2-rc.1", "1.4.2-rc.1", "the package's version 1.4.2-rc.1 is not newer than the running version 1.4.2"},
        {"0.9.0", "0.9.0", "the package's version 0.9.0 is not newer than the running version 1.4.2"},
        {"1.5.0", "1.6.0", "the package is version 1.5.0, not the offered version 1.6.0"},
        {"1:1.5.0", "1.5.0", "the package's own version `1:1.5.0` is not a version"},
        {"1.5", "1.5.0", "the package's own version `1.5` is not a version"},
    };
    for (const auto& c : cases) {
        auto status = check_package_version(c.package, SemVer::parse(c.offered).value(), running);
        if (c.error)
            EXPECT_EQ(error_of(status), c.error) << c.package;
        else
            EXPECT_TRUE(status.ok()) << c.package << ": " << error_of(status);
    }
    // The expected command lines elsewhere are built with sha256_hex itself, so an error in it
    // would go unnoticed there. The published digest of "abc" pins both the value and the
    // lower-case hex form.
    EXPECT_EQ(sha256_hex(bytes_of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(UpdaterInstallTest, TemporaryLocationsInOrder) {
    Env env(*this);
    tools({"pkexec", "dpkg"});
    {
        // TMPDIR cannot take a directory: the cache directory is next.
        write_file(dir_.path() / "a-file", "x");
        ScopedEnv tmpdir("TMPDIR", (dir_.path() / "a-file").c_str());
        ASSERT_TRUE(install(PackageKind::Deb, kDeb()).ok());
        auto seen = lines_of(fake_log());
        ASSERT_FALSE(seen.empty());
        // The leading space ties the match to the start of the package path argument, so the
        // directory really is the cache and not merely part of a longer path.
        EXPECT_NE(seen[0].find(" " + cache().string() + "/orvane-update-deb-"), std::string::npos) << seen[0];
        // The next check reads seen[0], which would still be the first install's line if the log
        // were kept.
        fs::remove(fake_log());
        // Neither: the install target's directory.
        ScopedEnv cache_dir("XDG_CACHE_HOME", (dir_.path() / "a-file").c_str());
        // The overrides pile up within this block: TMPDIR is still unusable while the cache
        // directory now is too, which leaves the directory that holds the AppImage.
        ASSERT_TRUE(install(PackageKind::Deb, kDeb()).ok());
        seen = lines_of(fake_log());
        ASSERT_FALSE(seen.empty());
        EXPECT_NE(seen[0].find(" " + app_dir().string() + "/orvane-update-deb-"), std::string::npos) << seen[0];
        // None at all.
        ScopedEnv appimage("APPIMAGE", (dir_.path() / "a-file/Orvane.AppImage").c_str());
        // The last candidate's parent is now the regular file as well, so no directory can be made
        // and the install stops before any tool is started.
        auto status = install(PackageKind::Deb, kDeb());
        EXPECT_EQ(error_of(status), "failed to create temporary directory");
        EXPECT_EQ(step_of(status), "scratch directory");
    }
    expect_no_scratch_left();
}

TEST_F(UpdaterInstallTest, WrongPackageBytesAreRefused) {
    Env env(*this);
    tools({"pkexec", "dpkg", "rpm"});
    log_lines().clear();
    // An rpm offered to a deb installation is stopped by its form, before its version is read: the
    // step is "format", not "package version".
    auto status = install(PackageKind::Deb, rpm_bytes());
    EXPECT_EQ(error_of(status), "invalid updater binary format");
    EXPECT_EQ(step_of(status), "format");
    EXPECT_NE(log_lines().text().find("[orvane_updater][WARN] update is not a valid deb package"), std::string::npos)
        << log_lines().text();
    log_lines().clear();
    EXPECT_EQ(error_of(install(PackageKind::Rpm, kDeb())), "invalid updater binary format");
    // Only the deb check writes a warning here; the rpm refusal is silent. The log was cleared
    // just before, so nothing from the deb attempt can remain.
    EXPECT_EQ(log_lines().text(), "");
    // An rpm opens with a lead of 96 bytes, so this cut keeps the magic number and loses the
    // headers after it. The refusal shows that the format check looks beyond the first bytes.
    EXPECT_EQ(error_of(install(PackageKind::Rpm, rpm_bytes().substr(0, 96))), "invalid updater binary format");
    EXPECT_FALSE(fs::exists(fake_log()));
}

// --- AppImage ---------------------------------------------------------------------

// A gzip-compressed tar archive of the files given (path, content, mode),
// written with libarchive.
std::string make_targz(const fs::path&, std::vector<std::tuple<std::string, std::string, int>> files) {
    // The archive is written to memory, and these 4 MiB are the most it may take when compressed.
    // The largest content used in this file is about 100,000 bytes.
    std::vector<char> buffer(1 << 22);
    size_t used = 0;
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
    for (const auto& [path, content, mode] : files) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, path.c_str());
        // A tar header comes before the data and states its length, so the size has to be set
        // before archive_write_header is called.
        archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, static_cast<mode_t>(mode));
        archive_write_header(a, entry);
        archive_write_data(a, content.data(), content.size());
        archive_entry_free(entry);
    }
    // Closing writes the end of the tar archive and the tail of the gzip stream. The count in used
    // is complete only after this, so the result must not be built earlier.
    archive_write_close(a);
    archive_write_free(a);
    // Built from pointer and length, because compressed data contains NUL bytes.
    return std::string(buffer.data(), used);
}

TEST_F(UpdaterInstallTest, AppImagePlainAndArchiveForms) {
    Env env(*this);
    const std::string plain = versioned("new application bytes");
    // The plain form carries no mode of its own, so the new program takes over the old file's
    // 0751.
    ASSERT_TRUE(install(PackageKind::AppImage, plain).ok());
    EXPECT_EQ(read_file(target()), plain);
    EXPECT_EQ(mode_of(target()), 0751u);
    expect_no_scratch_left();

    const std::string archived = versioned("archived application");
    // The program is found by its file name at any depth, and the first match wins: README is
    // passed over, the nested entry is taken and later.AppImage is ignored.
    std::string archive = make_targz(dir_.path(), {{"README", "read me", 0644},
                                                   {"deep/nested/Orvane-2.0.AppImage", archived, 0755},
                                                   {"later.AppImage", "not this one", 0755}});
    // A package kind of Unknown is handled as an AppImage. The mode becomes 0755 because the
    // entry's 0755 is combined with the 0751 left by the first install.
    ASSERT_TRUE(install(PackageKind::Unknown, archive).ok());
    EXPECT_EQ(read_file(target()), archived);
    EXPECT_EQ(mode_of(target()), 0755u);
    expect_no_scratch_left();
}

TEST_F(UpdaterInstallTest, AppImageFailuresRestoreTheOriginal) {
    Env env(*this);
    const std::string original = read_file(target());
    // Run after each failure: contents, mode and surroundings must all be as before. Each attempt
    // thus also begins from the untouched original, and one failure cannot hide behind another.
    auto expect_original = [&] {
        EXPECT_EQ(read_file(target()), original);
        EXPECT_EQ(mode_of(target()), 0751u);
        expect_no_scratch_left();
    };

    auto status = install(PackageKind::AppImage, make_targz(dir_.path(), {{"README", "no binary", 0644}}));
    EXPECT_EQ(error_of(status), "binary for the current target not found in the archive");
    EXPECT_EQ(step_of(status), "format");
    expect_original();

    std::string broken = make_targz(dir_.path(), {{"app.AppImage", versioned(std::string(100000, 'z')), 0755}});
    // With half of the compressed bytes gone, the gzip stream ends before its data does. The entry
    // can no longer be read in full, and a partial program must not be installed.
    broken.resize(broken.size() / 2);
    status = install(PackageKind::AppImage, broken);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(step_of(status), "format");
    expect_original();

    // The first three bytes are the start of a gzip stream, so this is taken for an archive and
    // fails on decompression instead of being treated as a plain program.
    std::string garbage = "\x1f\x8b\x08 this is not a gzip stream at all";
    EXPECT_FALSE(install(PackageKind::AppImage, garbage).ok());
    expect_original();

    // The target cannot be written after the rename: a file size limit makes
    // the write fail, as a full or read-only disk would.
    {
        // Going over the file size limit raises SIGXFSZ, which by default ends the process. With
        // the signal ignored, the write returns EFBIG and the install can report it.
        auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit old_limit{};
        ::getrlimit(RLIMIT_FSIZE, &old_limit);
        rlimit small = old_limit;
        // The 5,000 bytes of program do not fit into 1,000. Only the soft limit is lowered; the
        // hard limit stays, so the old value can be set again without special rights. The limit
        // holds for the whole test process, which is why it is lifted right after the install.
        small.rlim_cur = 1000;
        ::setrlimit(RLIMIT_FSIZE, &small);
        status = install(PackageKind::AppImage, versioned(std::string(5000, 'n')));
        ::setrlimit(RLIMIT_FSIZE, &old_limit);
        std::signal(SIGXFSZ, old_handler);
    }
    // The message is the system's own text with the error number, and 27 is EFBIG on Linux. The
    // number is also checked separately in os_errno below.
    EXPECT_EQ(error_of(status), "File too large (os error 27)");
    EXPECT_EQ(step_of(status), "write");
    EXPECT_EQ(status.error().os_errno, EFBIG);
    expect_original();

    // The directory exists but the program in it does not. The install stops at looking up its
    // target and does not create a new file there.
    ScopedEnv missing("APPIMAGE", (app_dir() / "absent.AppImage").c_str());
    status = install(PackageKind::AppImage, versioned("x"));
    EXPECT_EQ(error_of(status), "No such file or directory (os error 2)");
    EXPECT_EQ(step_of(status), "target");
}

// A crash at any step of the replacement (the process ends there) leaves a
// runnable program at the install path: the old one up to the rename, the
// new one from then on.
TEST_F(UpdaterInstallTest, AppImageCrashAtAnyStepLeavesAProgramAtThePath) {
    Env env(*this);
    // Real programs, so that "runnable" is tried, not assumed.
    const std::string old_program = "#!/bin/sh\necho old program\n";
    // The script exits before the marker that versioned() appends, so the shell never tries to run
    // the marker's bytes as a command.
    const std::string new_program = versioned("#!/bin/sh\necho new program\nexit 0\n");
    const std::string archive = make_targz(dir_.path(), {{"Orvane.AppImage", new_program, 0755}});
    const std::pair<const char*, std::string> forms[] = {{"plain", new_program}, {"archive", archive}};
    for (const auto& [form, bytes] : forms) {
        for (const char* crash_at : {"backup", "write", "sync", "rename", "done"}) {
            // The old program is put back for each of the ten rounds, two forms by five steps,
            // because a round ending at "done" leaves the new one in place.
            write_file(target(), old_program);
            ::chmod(target().c_str(), 0751);
            // The replacement runs in a child so that _exit can stop it at any point. _exit runs
            // no destructors, so the scratch stays on disk as after a real crash, and it does not
            // flush output buffers inherited from the parent.
            pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                const auto update = bytes_of(bytes);
                auto program = AppImageProgram::of(update);
                // The child reports through its exit code: 0 for stopping at the named step, 5 for
                // bytes not accepted as a program, 3 for finishing without meeting the step, 4 for
                // failing before it. Only 0 passes, so a misspelt or renamed step cannot go
                // unnoticed.
                if (!program)
                    ::_exit(5);
                auto status =
                    replace_appimage(program->bytes(), program->own_mode(), target(), [&](std::string_view step) {
                        // The callback is told of a step before the step is carried out. Stopping
                        // at "backup" leaves an empty backup directory, stopping at "rename"
                        // leaves the old program in place, and only "done" comes after everything.
                        if (step == crash_at)
                            ::_exit(0);
                    });
                ::_exit(status.ok() ? 3 : 4); // never here: every step is reached
            }
            int wstatus = 0;
            ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
            ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << form << " " << crash_at;
            const bool replaced = std::string(crash_at) == "done";
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target())));
            // The program must stay executable for owner, group and others. 0111 & 0751 is 0111,
            // and the archive form's 0755 gives the same.
            EXPECT_EQ(mode_of(target()) & 0111, 0111u & 0751u) << form << " " << crash_at;
            std::string ran;
            // If the program cannot be run, nothing is read and ran stays empty, which matches
            // neither expected text. fgets keeps the line's end, hence the "\n" in both.
            if (FILE* out = ::popen(target().c_str(), "r")) {
                char line[64] = {0};
                if (std::fgets(line, sizeof line, out))
                    ran = line;
                ::pclose(out);
            }
            EXPECT_EQ(ran, replaced ? "new program\n" : "old program\n") << form << " " << crash_at;

            // What a crash leaves besides is scratch under the shell's own
            // prefixes, never a second program in the way: the backup
            // directory (holding the old program once it was made), and
            // from the write on until the rename, the new program beside
            // the target.
            const std::string at = crash_at;
            auto backups = leftovers(tmp(), "orvane-current-app-backup-");
            ASSERT_EQ(backups.size(), 1u) << form << " " << at;
            std::vector<std::string> in_backup;
            for (const auto& e : fs::directory_iterator(backups[0]))
                in_backup.push_back(read_file(e.path()));
            EXPECT_EQ(in_backup, at == "backup" ? std::vector<std::string>{} : std::vector<std::string>{old_program})
                << form << " " << at;
            auto beside = leftovers(app_dir(), ".Orvane.AppImage.update-");
            // At "write" the new file has not been made yet, and at "done" the rename has taken it
            // away. In between it has to be complete, since the rename would put it in use as it
            // is.
            if (at == "sync" || at == "rename") {
                ASSERT_EQ(beside.size(), 1u) << form << " " << at;
                EXPECT_EQ(read_file(beside[0]), new_program) << form << " " << at;
            } else {
                EXPECT_EQ(beside, std::vector<std::string>{}) << form << " " << at;
            }
            // Counts top-level entries under tmp() and app_dir(), so a leftover with an unforeseen
            // name is caught too. At "sync", for example, there must be three: the target, the
            // backup directory and the new program.
            std::size_t others = 0;
            for (const auto& dir : {tmp(), app_dir()})
                others +=
                    static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
            EXPECT_EQ(others, 2 + beside.size()) << form << " " << at; // the target, the backup, the new one

            // Checked; cleared for the next crash.
            fs::remove_all(backups[0]);
            for (const auto& path : beside)
                fs::remove(path);
        }
    }
}

TEST_F(UpdaterInstallTest, AppImageNewFileIsWrittenBesideTheTargetAndSyncedBeforeTheRename) {
    Env env(*this);
    const std::string original = read_file(target());
    std::vector<std::string> seen;
    // Called directly, not through install(), so the bytes need no version marker. nullopt stands
    // for the plain form, which has no mode of its own. The callback lets the test look at the
    // disk just before the rename.
    auto status =
        replace_appimage(bytes_of("new application bytes"), std::nullopt, target(), [&](std::string_view step) {
            if (step != "rename")
                return;
            // The new program waits beside the old one, complete; the old one
            // is still in place, and its backup is a second name for it.
            auto beside = leftovers(app_dir(), ".Orvane.AppImage.update-");
            // An ASSERT inside the lambda leaves only the lambda, and the replacement carries on.
            // The failure still shows below, because seen then has fewer than three entries.
            ASSERT_EQ(beside.size(), 1u);
            seen.push_back(read_file(beside[0]));
            seen.push_back(read_file(target()));
            auto backups = leftovers(tmp(), "orvane-current-app-backup-");
            ASSERT_EQ(backups.size(), 1u);
            seen.push_back(read_file(fs::path(backups[0]) / "current_app.AppImage"));
        });
    ASSERT_TRUE(status.ok()) << error_of(status);
    EXPECT_EQ(seen, (std::vector<std::string>{"new application bytes", original, original}));
    EXPECT_EQ(read_file(target()), "new application bytes");
    expect_no_scratch_left();
}

TEST_F(UpdaterInstallTest, AppImagePermissionsKeepWhoMayRunItAndNeverSetIds) {
    Env env(*this);
    // For the archive rows the expected mode is the old one combined with the entry's, without the
    // set-ID bits: 0751 | 0644 is 0755, 0711 | 0700 is 0711, and 06755 loses its leading 6. The
    // plain rows keep the old mode, again without set-ID bits, so 04755 becomes 0755.
    struct Case {
        mode_t old_mode;
        std::optional<int> entry_mode; // none: the plain form
        mode_t expected;
    } cases[] = {
        {04755, std::nullopt, 0755}, {02751, std::nullopt, 0751}, {0700, std::nullopt, 0700},
        {0755, 06755, 0755},         {0711, 0700, 0711},          {0751, 0644, 0755},
    };
    for (const auto& c : cases) {
        write_file(target(), "old");
        // The mode is set after writing, since writing to a file can clear its set-ID bits. It is
        // asserted because without the intended old mode the row would test nothing.
        ASSERT_EQ(::chmod(target().c_str(), c.old_mode), 0);
        const std::string program = versioned("new");
        std::string bytes = c.entry_mode ? make_targz(dir_.path(), {{"x.AppImage", program, *c.entry_mode}}) : program;
        ASSERT_TRUE(install(PackageKind::AppImage, bytes).ok());
        EXPECT_EQ(read_file(target()), program);
        EXPECT_EQ(mode_of(target()), c.expected) << std::oct << c.old_mode << " " << c.entry_mode.value_or(0);
    }
}

TEST_F(UpdaterInstallTest, AppImageBackupTriesEveryTemporaryLocation) {
    // Neither TMPDIR nor the cache directory can take a directory: the
    // install target's own directory still can.
    Env env(*this);
    ScopedEnv tmpdir("TMPDIR", (dir_.path() / "no-such-tmp").c_str());
    ScopedEnv cache("XDG_CACHE_HOME", (dir_.path() / "no-such-cache").c_str());
    const std::string program = versioned("new application bytes");
    // The backup directory is made before the new program is written, so success means one of the
    // candidates after TMPDIR took it. Stopping at the first unusable place would have failed the
    // update.
    ASSERT_TRUE(install(PackageKind::AppImage, program).ok());
    EXPECT_EQ(read_file(target()), program);
    EXPECT_EQ(mode_of(target()), 0751u);
    expect_no_scratch_left();
}

// The same for an AppImage, plain or archived: its program's own version
// marker binds it to the offer, read before anything is written, so the
// running program stays and nothing is left beside it.
TEST_F(UpdaterInstallTest, AnAppImageOfAnotherVersionIsRefused) {
    Env env(*this);
    const std::string original = read_file(target());
    auto archived = [&](const std::string& program) {
        return make_targz(dir_.path(), {{"Orvane.AppImage", program, 0755}});
    };
    // The inner call adds a 0.2.0 marker and the outer one a 0.3.0 marker after it. One of them
    // equals the offer, and the program is refused all the same.
    std::string two_markers = versioned(versioned("program"), "0.3.0");
    // The rows separate three refusals. A marker that reads as a version is held against the offer
    // and then against the running 0.1.0. "0.2" is read but is not a full version. An epoch such
    // as "1:0.2.0", no marker, two that disagree or one without its closing NUL count as
    // unreadable.
    struct Case {
        std::string bytes;
        const char* offered;
        std::string error;
    } cases[] = {
        {versioned("older", "0.1.0"), "0.2.0", "the package is version 0.1.0, not the offered version 0.2.0"},
        {versioned("older", "0.1.0"), "0.1.0",
         "the package's version 0.1.0 is not newer than the running version 0.1.0"},
        {versioned("older", "0.0.9"), "0.0.9",
         "the package's version 0.0.9 is not newer than the running version 0.1.0"},
        {archived(versioned("older", "0.1.0")), "0.2.0", "the package is version 0.1.0, not the offered version 0.2.0"},
        {versioned("other", "0.3.0"), "0.2.0", "the package is version 0.3.0, not the offered version 0.2.0"},
        {versioned("odd", "1:0.2.0"), "0.2.0", "the package's version could not be read"},
        {versioned("odd", "0.2"), "0.2.0", "the package's own version `0.2` is not a version"},
        {"#!/bin/sh\necho a program of no known release\n", "0.2.0", "the package's version could not be read"},
        {archived("no marker"), "0.2.0", "the package's version could not be read"},
        // Markers that disagree say nothing for sure.
        {two_markers, "0.2.0", "the package's version could not be read"},
        {std::string(config::kVersionMarkerPrefix) + "0.2.0", "0.2.0", "the package's version could not be read"},
    };
    for (const auto& c : cases) {
        auto status = install(PackageKind::AppImage, c.bytes, c.offered);
        // Only the first 40 bytes are printed to identify the row, because an archive's bytes
        // would swamp the failure message.
        EXPECT_EQ(error_of(status), c.error) << c.bytes.substr(0, 40);
        EXPECT_EQ(step_of(status), "package version");
        EXPECT_EQ(read_file(target()), original);
        EXPECT_EQ(mode_of(target()), 0751u);
        expect_no_scratch_left();
    }
    // The marker of this very program is found, whatever else the bytes hold.
    const std::string built(config::build_version());
    EXPECT_EQ(config::version_in_program(bytes_of("x" + versioned("y", built) + "z")), built);
}

// install through the service: the downloaded package is released after a
// successful install only; the offered update stays.
TEST_F(UpdaterInstallTest, InstallCommandReleasesThePackage) {
    Env env(*this);
    auto table = std::make_shared<ResourceTable>();
    auto offered = std::make_shared<OfferedUpdate>();
    offered->version = SemVer::parse("0.2.0").value();
    auto update_rid = table->add(offered);
    auto bad = std::make_shared<DownloadedPackage>();
    // The length 10 takes in the gzip magic and the word after it, and no more. The bytes pass for
    // an archive, then fail to unpack, which gives the failed install needed below.
    bad->bytes = bytes_of(std::string("\x1f\x8b\x08 broken", 10));
    auto bad_rid = table->add(bad);
    auto good = std::make_shared<DownloadedPackage>();
    // The marker defaults to 0.2.0, the version of the offered update above, so this package
    // passes the version check.
    good->bytes = bytes_of(versioned("replacement"));
    auto good_rid = table->add(good);

    services::UpdaterService service;
    // The service is given a prepared Updater, so the package kind and the running version come
    // from the test and not from the system it runs on.
    service.use(std::make_shared<Updater>(Settings{}, PackageKind::AppImage, SemVer::parse("0.1.0").value()));
    // Each call builds a new invocation and answer but shares the one table, so what an earlier
    // install released is missing for the later ones.
    auto run = [&](Json args) {
        Invocation call;
        call.command = "install";
        call.payload = std::move(args);
        call.resources = table;
        auto answer = std::make_shared<Answer>();
        call.responder = answer;
        service.run(call);
        return std::make_pair(answer->ok(), answer->value());
    };
    auto failed = run(Json{{"updateRid", update_rid}, {"bytesRid", bad_rid}});
    EXPECT_FALSE(failed.first);
    EXPECT_TRUE(table->get<DownloadedPackage>(bad_rid).ok()); // kept for a retry

    auto done = run(Json{{"updateRid", update_rid}, {"bytesRid", good_rid}});
    EXPECT_TRUE(done.first) << done.second;
    // A successful install answers with null; callers learn nothing more than that it worked.
    EXPECT_EQ(done.second, Json(nullptr));
    EXPECT_EQ(read_file(target()), versioned("replacement"));
    EXPECT_FALSE(table->get<DownloadedPackage>(good_rid).ok());
    EXPECT_TRUE(table->get<OfferedUpdate>(update_rid).ok());

    // The id that just worked is refused now, because its package was released. Installing the
    // same update again takes a new download.
    auto again = run(Json{{"updateRid", update_rid}, {"bytesRid", good_rid}});
    EXPECT_EQ(again.second, "The resource id " + std::to_string(good_rid) + " is invalid.");
    // A record of the other kind is not accepted either.
    auto swapped = run(Json{{"updateRid", bad_rid}, {"bytesRid", update_rid}});
    EXPECT_EQ(swapped.second, "The resource id " + std::to_string(bad_rid) + " is invalid.");
}

} // namespace

TEST(ScratchNames, OnlyWhatAnUpdateMakesIsItsOwn) {
    // A name is accepted only as a whole: a known prefix, for packages a lower-case kind, then
    // exactly six letters or digits. Five characters, an added ".keep", an empty or upper-case
    // kind and a missing suffix each fail. Being strict matters because a user's own file may
    // start with the same words.
    struct Case {
        const char* name;
        bool own;
    };
    const Case cases[] = {
        {"orvane-update-deb-AbC123", true},
        {"orvane-update-rpm-000000", true},
        {"orvane-current-app-backup-XyZ789", true},
        {"orvane-update-deb-AbC12", false},
        {"orvane-update-deb-AbC123.keep", false},
        {"orvane-update--AbC123", false},
        {"orvane-update-DEB-AbC123", false},
        {"orvane-current-app-backup-", false},
        {"tmp.XyZ789", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_own_scratch_name(c.name), c.own) << c.name;

    const std::string program = "Orvane.AppImage";
    // The new program's name is a dot, the program's file name, ".update-" and six characters.
    // Another program's file, a missing dot or a short suffix does not match, and an empty program
    // name matches nothing here.
    EXPECT_TRUE(is_own_new_appimage_name(".Orvane.AppImage.update-Qw3rty", program));
    EXPECT_FALSE(is_own_new_appimage_name(".Other.AppImage.update-Qw3rty", program));
    EXPECT_FALSE(is_own_new_appimage_name("Orvane.AppImage.update-Qw3rty", program));
    EXPECT_FALSE(is_own_new_appimage_name(".Orvane.AppImage.update-Qw3", program));
    EXPECT_FALSE(is_own_new_appimage_name(".Orvane.AppImage", program));
    EXPECT_FALSE(is_own_new_appimage_name(".Orvane.AppImage.update-Qw3rty", ""));

    // What the writers really make is recognised.
    auto scratch = ScratchDir::create(std::filesystem::temp_directory_path(), package_dir_prefix("deb"));
    ASSERT_TRUE(scratch.ok()) << scratch.error().message;
    EXPECT_TRUE(is_own_scratch_name(scratch->path().filename().string())) << scratch->path();
    auto backup = ScratchDir::create(std::filesystem::temp_directory_path(), kBackupDirPrefix);
    ASSERT_TRUE(backup.ok()) << backup.error().message;
    EXPECT_TRUE(is_own_scratch_name(backup->path().filename().string())) << backup->path();
    // No file is made for this one; the made-up suffix a1B2c3 takes the place of the random part
    // after the real prefix.
    EXPECT_TRUE(is_own_new_appimage_name(new_appimage_prefix(program) + "a1B2c3", program));
}
