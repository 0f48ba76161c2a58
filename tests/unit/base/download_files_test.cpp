/*
 * Checks how the name a site suggests becomes a file on disk: it is cleaned, numbered when taken,
 * and given to the finished download without replacing anything. Placement runs on real files in
 * fresh temporary folders, and the tests compare the folder's whole listing as well as the
 * returned result. Errors that a working file system does not give on demand come from a table of
 * file calls that reads one shared variable, set just before a call and cleared right after it.
 */
#include "base/download_files.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

using namespace orvane::downloads;
namespace fs = std::filesystem;

namespace {

bool valid_utf8(const std::string& text) {
    return g_utf8_validate(text.data(), text.size(), nullptr);
}

// A new folder for one test, deleted with all it holds when the object goes out of scope.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "orvane-dl-XXXXXX").string();
        // mkdtemp writes the final name over the X's in place, so it needs a writable buffer and
        // not a literal.
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
    void write(const std::string& name, const std::string& content) const {
        std::ofstream(path / name, std::ios::binary) << content;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path / name, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // Gives a set because a directory lists its entries in no fixed order. Hidden files are
    // included, so a temporary file left behind makes a comparison fail.
    std::set<std::string> names() const {
        std::set<std::string> all;
        for (const auto& entry : fs::directory_iterator(path))
            all.insert(entry.path().filename().string());
        return all;
    }
};

} // namespace

// Only the part after the last slash or backslash is kept. Leading dots and blanks go, so that the
// file is not hidden, and a name with nothing left becomes "download". Control characters are
// dropped, whereas a byte that is not UTF-8 turns into an underscore.
TEST(CleanFileName, KeepsOneSafeNameFromWhatTheSiteSuggests) {
    // Some literals are split after a hex escape, because the escape takes in every hex digit that
    // follows: unsplit, the e of "e.txt" would belong to \x7f. The name with a NUL inside states
    // its length of 12, or the string would end at the NUL.
    const std::pair<std::string, std::string> cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../x.sh", "x.sh"},
        {"/etc/passwd", "passwd"},
        {"..\\..\\windows\\evil.exe", "evil.exe"},
        {"dir/", "download"},
        {".bashrc", "bashrc"},
        {"...hidden.txt", "hidden.txt"},
        {" . .x", "x"},
        {"..", "download"},
        {".", "download"},
        {"", "download"},
        {"   ", "download"},
        {"a\nb\rc\td\x7f"
         "e.txt",
         "abcde.txt"},
        {std::string("nul\0byte.bin", 12), "nulbyte.bin"},
        {"caf\xc3\xa9 menu.pdf", "caf\xc3\xa9 menu.pdf"},
        {"bad\xff"
         "byte.txt",
         "bad_byte.txt"},
        {"evil\xe2\x80\xaetxt.exe", "eviltxt.exe"}, // no right-to-left override
        {"c1\xc2\x85"
         "control",
         "c1control"}, // no C1 control
        {"name with trailing blanks.txt  ", "name with trailing blanks.txt"},
    };
    for (const auto& [suggested, expected] : cases)
        EXPECT_EQ(clean_file_name(suggested), expected) << testing::PrintToString(suggested);
}

TEST(CleanFileName, LimitsTheNameTo255BytesKeepingTheExtensionAndWholeCharacters) {
    // The 304 bytes lose 49 letters: 251 of them and the four bytes of ".tar" make 255.
    std::string ascii = clean_file_name(std::string(300, 'a') + ".tar");
    EXPECT_EQ(ascii.size(), 255u);
    EXPECT_EQ(ascii.substr(ascii.size() - 4), ".tar");

    // Two-byte characters: the cut never splits one.
    std::string wide;
    for (int i = 0; i < 200; ++i)
        wide += "\xc3\xa9";
    // Beside ".txt" there is room for 251 bytes, but 125 whole characters take 250, so the name
    // may end up at 254, one short of the limit.
    std::string cut = clean_file_name(wide + ".txt");
    EXPECT_LE(cut.size(), 255u);
    EXPECT_GE(cut.size(), 254u);
    EXPECT_TRUE(valid_utf8(cut));
    EXPECT_EQ(cut.substr(cut.size() - 4), ".txt");

    // An overlong tail after the dot is no extension to keep.
    std::string tail = clean_file_name("x." + std::string(300, 'b'));
    EXPECT_EQ(tail.size(), 255u);
    EXPECT_EQ(tail.substr(0, 2), "x.");
    EXPECT_EQ(clean_file_name(std::string(255, 'c')), std::string(255, 'c'));
}

TEST(NumberedName, PutsTheNumberBeforeTheExtensionWithinTheLimit) {
    EXPECT_EQ(numbered_name("report.pdf", 0), "report.pdf");
    EXPECT_EQ(numbered_name("report.pdf", 1), "report (1).pdf");
    EXPECT_EQ(numbered_name("report.pdf", 12), "report (12).pdf");
    // Only the last extension is set apart, so the number goes between ".tar" and ".gz".
    EXPECT_EQ(numbered_name("archive.tar.gz", 2), "archive.tar (2).gz");
    EXPECT_EQ(numbered_name("README", 3), "README (3)");
    EXPECT_EQ(numbered_name("bashrc", 1), "bashrc (1)");

    // The name is already full, so the four bytes of " (1)" must push out four letters: 247 + 4 +
    // 4 is 255 again.
    std::string full = clean_file_name(std::string(251, 'a') + ".pdf");
    ASSERT_EQ(full.size(), 255u);
    std::string second = numbered_name(full, 1);
    EXPECT_EQ(second.size(), 255u);
    EXPECT_EQ(second.substr(second.size() - 9), "a (1).pdf");
    EXPECT_NE(second, full);
}

TEST(PlaceFile, NeverReplacesAFileAndNumbersTheNewOne) {
    TempDir dir;
    dir.write("report.pdf", "the user's own file");
    dir.write("report (1).pdf", "another one");
    dir.write(".part-a", "first download");
    dir.write(".part-b", "second download");

    auto first = place_file(dir.path, ".part-a", "report.pdf");
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->name, "report (2).pdf");
    EXPECT_TRUE(first->as_named);
    auto second = place_file(dir.path, ".part-b", "fresh.txt");
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->name, "fresh.txt");

    EXPECT_EQ(dir.read("report.pdf"), "the user's own file");
    EXPECT_EQ(dir.read("report (1).pdf"), "another one");
    EXPECT_EQ(dir.read("report (2).pdf"), "first download");
    EXPECT_EQ(dir.read("fresh.txt"), "second download");
    // Neither .part name is left, so a placed download no longer has its temporary name.
    EXPECT_EQ(dir.names(), (std::set<std::string>{"report.pdf", "report (1).pdf", "report (2).pdf", "fresh.txt"}));
}

TEST(PlaceFile, TreatsADanglingLinkAsTakenAndNeverFollowsIt) {
    TempDir dir;
    TempDir elsewhere;
    // A check that followed the link would find nothing and take the name for free, and writing
    // through it would create target.txt in the other folder.
    fs::create_symlink(elsewhere.path / "target.txt", dir.path / "notes.txt"); // points at nothing yet
    dir.write(".part", "downloaded");
    auto placed = place_file(dir.path, ".part", "notes.txt");
    ASSERT_TRUE(placed) << placed.error().message;
    EXPECT_EQ(placed->name, "notes (1).txt");
    EXPECT_TRUE(elsewhere.names().empty());
    EXPECT_TRUE(fs::is_symlink(dir.path / "notes.txt"));
}

TEST(PlaceFile, FailsClearlyWhenTheFileOrFolderIsGone) {
    TempDir dir;
    auto missing = place_file(dir.path, ".part-none", "x.txt");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("No such file or directory (os error 2)"), std::string::npos)
        << missing.error().message;
    auto no_dir = place_file((dir.path / "absent").string(), ".part", "x.txt");
    ASSERT_FALSE(no_dir);
    EXPECT_NE(no_dir.error().message.find("cannot open"), std::string::npos);
    EXPECT_TRUE(dir.names().empty());
}

namespace {

// The calls of a file system that refuses some of them, each with its errno;
// 0 lets the real call through.
struct Refusals {
    int rename_noreplace = 0, link = 0, create_exclusive = 0, rename_over = 0;
};
// The calls in kRefusingOps read this each time they run, so one table serves every mix of
// refusals. Values left set would carry over into the next test that uses the table.
Refusals refused;

// The entries stand in the order of FileOps's members. Removing is never refused, so a placeholder
// can be cleared away in every case.
const FileOps kRefusingOps{
    [](int dirfd, const char* from, const char* to) {
        return refused.rename_noreplace ? refused.rename_noreplace
                                        : system_file_ops().rename_noreplace(dirfd, from, to);
    },
    [](int dirfd, const char* from, const char* to) {
        return refused.link ? refused.link : system_file_ops().link(dirfd, from, to);
    },
    [](int dirfd, const char* name) {
        return refused.create_exclusive ? refused.create_exclusive : system_file_ops().create_exclusive(dirfd, name);
    },
    [](int dirfd, const char* from, const char* to) {
        return refused.rename_over ? refused.rename_over : system_file_ops().rename_over(dirfd, from, to);
    },
    [](int dirfd, const char* name) { return system_file_ops().remove(dirfd, name); },
};

} // namespace

// The ways are tried in turn: a rename that does not replace, a link, then an empty placeholder
// that the download is renamed over. When all fail, the download gets a visible name with its
// random part, or else stays under its temporary one.
TEST(PlaceFile, FallsBackWayByWayAndNeverDeletesAFinishedDownload) {
    const std::string temp = ".orvane-00112233aabbccdd.part";
    struct Case {
        const char* label;
        Refusals refusals;
        std::string name; // where the download ends up
        bool as_named;
    };
    const Case cases[] = {
        {"every call works", {}, "report (1).pdf", true},
        {"no no-replace rename (EINVAL): a link", {EINVAL}, "report (1).pdf", true},
        {"no rename, a failing one: a link", {EACCES}, "report (1).pdf", true},
        {"no link either: a placeholder renamed over", {EINVAL, EPERM}, "report (1).pdf", true},
        {"no placeholder: kept under a visible name", {EINVAL, EPERM, EACCES}, "report (00112233aabbccdd).pdf", false},
        {"nothing at all: kept where it is", {EINVAL, EPERM, EACCES, EACCES}, temp, false},
        {"a placeholder that cannot be replaced is taken away again", {EINVAL, ENOSYS, 0, EACCES}, temp, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        dir.write("report.pdf", "the user's own file");
        dir.write(temp, "the finished download");
        refused = c.refusals;
        auto placed = place_file(dir.path, temp, "report.pdf", kRefusingOps);
        // Cleared before the assertions, because a failing ASSERT leaves the test at once.
        refused = {};
        // Even a download that could not get its name counts as placed: the file is there, name
        // says where, and problem says what went wrong.
        ASSERT_TRUE(placed) << placed.error().message;
        EXPECT_EQ(placed->name, c.name);
        EXPECT_EQ(placed->as_named, c.as_named);
        EXPECT_EQ(placed->problem.empty(), c.as_named) << placed->problem;
        EXPECT_EQ(dir.read(c.name), "the finished download");
        EXPECT_EQ(dir.read("report.pdf"), "the user's own file");
        // Exactly two files may remain, which rules out a second link to the download and a
        // forgotten placeholder.
        EXPECT_EQ(dir.names(), (std::set<std::string>{"report.pdf", c.name}));
    }
}

TEST(PlaceFile, SaysWhyEachWayFailedWhenTheDownloadIsKept) {
    TempDir dir;
    dir.write(".orvane-cafe.part", "data");
    // The last 0 lets the plain rename work, so the download gets its visible name and the problem
    // lists the three refused ways in the order they were tried.
    refused = {EINVAL, EPERM, EROFS, 0};
    auto placed = place_file(dir.path, ".orvane-cafe.part", "a.txt", kRefusingOps);
    refused = {};
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->name, "a (cafe).txt");
    EXPECT_EQ(placed->problem, "rename: Invalid argument (os error 22); link: Operation not permitted (os error 1); "
                               "placeholder: Read-only file system (os error 30)");
}

TEST(KeptName, CarriesTheTemporaryFilesRandomPart) {
    EXPECT_EQ(kept_name("report.pdf", ".orvane-0123456789abcdef.part"), "report (0123456789abcdef).pdf");
    EXPECT_EQ(kept_name("README", ".orvane-ff.part"), "README (ff)");
    // The five bytes of " (ff)" come out of the letters, so the limit holds here too.
    EXPECT_EQ(kept_name(std::string(255, 'a'), ".orvane-ff.part").size(), 255u);
}

// A name is ours only in the exact form: a leading dot, 16 lower-case hex digits and ".part", with
// ".wkdownload" as the one ending allowed after it.
TEST(PartialName, OnlyTheNamesWrittenForADownloadInProgressAreOurs) {
    struct Case {
        const char* name;
        bool own;
    };
    const Case cases[] = {
        {".orvane-0123456789abcdef.part", true},
        {".orvane-0123456789abcdef.part.wkdownload", true},
        {".orvane-0123456789ABCDEF.part", false}, // we write lower case
        {".orvane-0123456789abcde.part", false},  // 15 digits
        {".orvane-notes.part", false},
        {"orvane-0123456789abcdef.part", false}, // a visible name is the user's
        {".orvane-0123456789abcdef.part.bak", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_own_partial_name(c.name), c.own) << c.name;
    // Holds the writing and the recognising of names together. Small numbers such as 0 and 1 need
    // leading zeros to reach 16 digits, and ~0 fills all 16.
    for (std::uint64_t random : {0ull, 1ull, 0x0123456789abcdefull, ~0ull}) {
        std::string name = partial_name(random);
        EXPECT_TRUE(is_own_partial_name(name)) << name;
        EXPECT_TRUE(is_own_partial_name(name + ".wkdownload")) << name;
    }
    EXPECT_EQ(partial_name(0xff), ".orvane-00000000000000ff.part");
}
