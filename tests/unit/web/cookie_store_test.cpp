// The cookie file made ready before the engine opens it: created private,
// kept when sound (a killed writer's journal rolled back), moved aside
// (never deleted) when it cannot be read.

#include "test_support.h"
#include "web/cookie_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvane;
namespace fs = std::filesystem;

namespace {

// A cookie database as the engine writes one, with one cookie.
void write_database(const fs::path& path) {
    sqlite3* db = nullptr;
    // ASSERT_EQ leaves the enclosing function with a bare return, so this helper has to return
    // void. A failure here ends only the helper, and the calling test runs on.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db,
                     "CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, name TEXT, value TEXT, host TEXT, "
                     "path TEXT, expiry INTEGER, lastAccessed INTEGER, isSecure INTEGER, isHttpOnly INTEGER, "
                     "sameSite INTEGER);"
                     "INSERT INTO moz_cookies VALUES (1, 'sid', 'abc', 'localhost', '/', 4102444800, 0, 1, 1, 0);",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
}

// The cookies the file holds, as "name=value" in id order.
std::vector<std::string> cookies_in(const fs::path& path) {
    std::vector<std::string> found;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
        sqlite3_exec(
            db, "SELECT name || '=' || value FROM moz_cookies ORDER BY id",
            [](void* out, int, char** values, char**) {
                static_cast<std::vector<std::string>*>(out)->push_back(values[0] ? values[0] : "");
                return 0;
            },
            &found, nullptr);
    sqlite3_close(db);
    return found;
}

// A writer killed in the middle of its transaction, as the engine is when the
// shell is killed while a site sets cookies: more changes than its cache
// holds, so some already reached the file and the journal is hot.
void kill_writer_in_transaction(const fs::path& path) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sqlite3* db = nullptr;
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
            _exit(2);
        sqlite3_exec(db, "PRAGMA cache_size = 2; BEGIN; UPDATE moz_cookies SET value = 'half-written' WHERE id = 1",
                     nullptr, nullptr, nullptr);
        std::string row = "INSERT INTO moz_cookies (name, value) VALUES ('n', '" + std::string(1000, 'v') + "')";
        for (int i = 0; i < 300; ++i)
            sqlite3_exec(db, row.c_str(), nullptr, nullptr, nullptr);
        ::kill(::getpid(), SIGKILL);
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

// The mask drops the file type but keeps the setuid, setgid and sticky bits next to the
// permissions, so a stray special bit would also fail a comparison with 0600. When stat fails, the
// zeroed struct gives 0, which no expected mode equals.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

} // namespace

TEST(CookieStore, PreparesTheFile) {
    enum class Start { Absent, Empty, Database, Garbage, Truncated, Directory };
    struct Case {
        const char* label;
        Start start;
        // Decides three expectations at once: whether moved_to is set, whether problem has text,
        // and whether the file at path must end up empty or unchanged.
        bool moved;
    };
    const Case cases[] = {
        {"no file yet", Start::Absent, false},
        {"an empty file (a database with no tables)", Start::Empty, false},
        {"the engine's database", Start::Database, false},
        {"bytes that are no database", Start::Garbage, true},
        {"a database cut short", Start::Truncated, true},
        {"a folder in its place", Start::Directory, true},
    };
    for (const auto& c : cases) {
        // A new folder for each case. With a shared one, the cookies.sqlite.corrupt left by one
        // case would take the name the next case expects.
        orvane::testing::TempDir dir;
        fs::path path = dir.path() / "cookies.sqlite";
        // Stays empty for the absent file, the empty file and the folder.
        std::string before;
        switch (c.start) {
        case Start::Absent: break;
        case Start::Empty: orvane::testing::write_file(path, ""); break;
        case Start::Database: write_database(path); break;
        case Start::Garbage: orvane::testing::write_file(path, std::string(4096, 'x')); break;
        case Start::Truncated: {
            write_database(path);
            // The first 100 bytes are the complete SQLite header, so the file still begins like a
            // real database. A check of the magic string alone would accept it.
            std::string whole = orvane::testing::read_file(path);
            // The header says two pages; only part of the first is left.
            orvane::testing::write_file(path, whole.substr(0, 100) + std::string(1000, '\0'));
            break;
        }
        case Start::Directory: fs::create_directory(path); break;
        }
        // Only regular files are widened to 0644 and read; the absent path and the folder are
        // skipped. Starting from 0644 means the later 0600 check proves that the mode was
        // tightened on a kept file.
        if (fs::is_regular_file(path)) {
            ::chmod(path.c_str(), 0644);
            before = orvane::testing::read_file(path);
        }
        auto checked = web::prepare_cookie_store(path);
        // ASSERT stops the whole test, not just this case, because the lines below dereference the
        // result.
        ASSERT_TRUE(checked.ok()) << c.label << ": " << checked.error().message;
        EXPECT_EQ(checked->moved_to.has_value(), c.moved) << c.label;
        EXPECT_EQ(checked->problem.empty(), !c.moved) << c.label << ": " << checked->problem;
        // Whatever it was, a private regular file is there for the engine.
        ASSERT_TRUE(fs::is_regular_file(path)) << c.label;
        EXPECT_EQ(mode_of(path), 0600u) << c.label;
        if (c.moved) {
            EXPECT_EQ(*checked->moved_to, dir.path() / "cookies.sqlite.corrupt") << c.label;
            EXPECT_TRUE(fs::exists(*checked->moved_to)) << c.label;
            // The folder case has no bytes to compare, so for it the existence check above has to
            // do.
            if (!before.empty()) {
                EXPECT_EQ(orvane::testing::read_file(*checked->moved_to), before) << c.label; // kept as it was
            }
            // The replacement has no bytes at all, which SQLite opens as a database without
            // tables.
            EXPECT_EQ(fs::file_size(path), 0u) << c.label;
        } else {
            // For the absent file this compares with an empty string, so the file that was created
            // must be empty.
            EXPECT_EQ(orvane::testing::read_file(path), before) << c.label;
        }
    }
}

TEST(CookieStore, TheJournalOfAKilledWriterIsRolledBackNotMovedAside) {
    orvane::testing::TempDir dir;
    fs::path path = dir.path() / "cookies.sqlite";
    fs::path journal = dir.path() / "cookies.sqlite-journal";
    write_database(path);
    kill_writer_in_transaction(path);
    ASSERT_TRUE(fs::exists(journal));
    ASSERT_GT(fs::file_size(journal), 0u);
    {
        // What a read-only look makes of it: the journal cannot be rolled
        // back, so the file looks unreadable.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        EXPECT_NE(sqlite3_exec(db, "PRAGMA quick_check", nullptr, nullptr, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_extended_errcode(db), SQLITE_READONLY_ROLLBACK);
        sqlite3_close(db);
    }

    auto checked = web::prepare_cookie_store(path);
    ASSERT_TRUE(checked.ok()) << checked.error().message;
    EXPECT_FALSE(checked->moved_to.has_value()) << checked->problem;
    EXPECT_EQ(checked->problem, "");
    EXPECT_EQ(checked->unchecked, "");
    EXPECT_FALSE(checked->read_only);
    EXPECT_FALSE(fs::exists(dir.path() / "cookies.sqlite.corrupt"));
    // Rolled back: the cookie as it was before the transaction, nothing of it.
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(cookies_in(path), std::vector<std::string>{"sid=abc"});
    EXPECT_EQ(mode_of(path), 0600u);
}

// Both the plain .corrupt name and .corrupt.1 are taken, so the next free number, 2, has to be
// chosen and the two older files keep their contents.
TEST(CookieStore, NeverReplacesAFileMovedAsideEarlier) {
    orvane::testing::TempDir dir;
    fs::path path = dir.path() / "cookies.sqlite";
    orvane::testing::write_file(dir.path() / "cookies.sqlite.corrupt", "first");
    orvane::testing::write_file(dir.path() / "cookies.sqlite.corrupt.1", "second");
    orvane::testing::write_file(path, "third, no database either, but long enough to have a header of its own....");
    // SQLite finds a rollback journal by the database's name. One left behind would sit beside the
    // new empty file and could be taken for its own, so it has to move along under the matching
    // new name.
    orvane::testing::write_file(dir.path() / "cookies.sqlite-journal", "its journal");
    auto checked = web::prepare_cookie_store(path);
    ASSERT_TRUE(checked.ok());
    EXPECT_EQ(*checked->moved_to, dir.path() / "cookies.sqlite.corrupt.2");
    EXPECT_EQ(orvane::testing::read_file(dir.path() / "cookies.sqlite.corrupt"), "first");
    EXPECT_EQ(orvane::testing::read_file(dir.path() / "cookies.sqlite.corrupt.1"), "second");
    EXPECT_EQ(orvane::testing::read_file(dir.path() / "cookies.sqlite.corrupt.2-journal"), "its journal");
    EXPECT_FALSE(fs::exists(dir.path() / "cookies.sqlite-journal"));
}

TEST(CookieStore, AFolderThatIsNotThereIsAnError) {
    orvane::testing::TempDir dir;
    // The parent folder is never created, so the call must report ENOENT rather than make the
    // folder itself.
    auto checked = web::prepare_cookie_store(dir.path() / "missing" / "cookies.sqlite");
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error().os_errno, ENOENT);
}
