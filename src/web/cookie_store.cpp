#include "web/cookie_store.h"

#include "base/os_error.h"
#include "base/unique_fd.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>

namespace orvane::web {

namespace {

namespace fs = std::filesystem;

struct CloseDatabase {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

enum class Health { Sound, NotADatabase, Unchecked };

struct Examined {
    Health health = Health::Sound;
    std::string text; // what is wrong, or why it could not be checked
};

// Only SQLite's own verdict that the bytes are no database moves a file
// aside; a file that is busy, write-protected or unreadable is left as it is.
Health health_of(int code) {
    switch (code & 0xff) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT: return Health::NotADatabase;
    default: return Health::Unchecked;
    }
}

Examined examine(const fs::path& path) {
    std::error_code code;
    auto status = fs::status(path, code);
    if (code)
        return {Health::Unchecked, os_error_text(code)};
    if (!fs::is_regular_file(status))
        return {Health::NotADatabase, "not a regular file"};
    // Opened for writing, as the engine opens it, so that the first read
    // rolls back the journal of a writer that was killed in its transaction
    // (a read-only connection cannot, and would call the file unreadable).
    // Where the file is write-protected SQLite opens it read-only.
    sqlite3* raw = nullptr;
    int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    Database db(raw);
    if (opened != SQLITE_OK)
        return {health_of(opened), raw ? sqlite3_errmsg(raw) : sqlite3_errstr(opened)};
    // The engine of a run that was killed this moment may still hold its lock.
    sqlite3_busy_timeout(db.get(), 2000);
    std::string verdict;
    auto collect = [](void* out, int columns, char** values, char**) {
        auto* text = static_cast<std::string*>(out);
        for (int i = 0; i < columns; ++i) {
            if (!text->empty())
                *text += "; ";
            *text += values[i] ? values[i] : "";
        }
        return 0;
    };
    char* message = nullptr;
    if (sqlite3_exec(db.get(), "PRAGMA quick_check", collect, &verdict, &message) != SQLITE_OK) {
        std::string text = message ? message : sqlite3_errmsg(db.get());
        sqlite3_free(message);
        return {health_of(sqlite3_extended_errcode(db.get())), text};
    }
    if (verdict == "ok")
        return {};
    return {Health::NotADatabase, verdict};
}

fs::path free_name(const fs::path& path) {
    fs::path candidate = path.string() + ".corrupt";
    std::error_code ignored;
    // A dangling link does not "exist", yet a rename onto it would replace it, so it counts as
    // taken.
    for (int n = 1; fs::exists(candidate, ignored) || fs::is_symlink(candidate, ignored); ++n)
        candidate = path.string() + ".corrupt." + std::to_string(n);
    return candidate;
}

} // namespace

Result<CookieStoreCheck> prepare_cookie_store(const fs::path& path) {
    CookieStoreCheck check;
    std::error_code code;
    bool present = fs::exists(fs::symlink_status(path, code));
    if (present) {
        // The check may roll a journal back, or clear one that is no journal
        // of this file; should the file then go aside, its journal goes with
        // it as it was.
        fs::path journal = path.string() + "-journal";
        std::optional<std::string> journal_before;
        if (std::ifstream in(journal, std::ios::binary); in)
            journal_before.emplace(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        Examined examined = examine(path);
        if (examined.health == Health::Unchecked)
            check.unchecked = examined.text;
        if (examined.health == Health::NotADatabase) {
            check.problem = examined.text;
            fs::path aside = free_name(path);
            fs::rename(path, aside, code);
            if (code)
                return make_error("could not move the cookie file aside: " + os_error_text(code));
            // A journal left beside the bad file belongs to it, not to the
            // new database.
            if (journal_before) {
                std::ofstream out(aside.string() + "-journal", std::ios::binary | std::ios::trunc);
                out << *journal_before;
                fs::remove(journal, code);
            }
            for (const char* suffix : {"-wal", "-shm"}) {
                fs::path other = path.string() + suffix;
                if (fs::exists(other, code))
                    fs::rename(other, aside.string() + suffix, code);
            }
            check.moved_to = aside;
        }
    }
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        // A read-only home: the engine reads what is kept and keeps nothing.
        if (errno == EROFS || errno == EACCES || errno == EPERM) {
            check.read_only = true;
            return check;
        }
        return os_error(errno);
    }
    if (::fchmod(fd.get(), 0600) != 0)
        check.not_private = os_error_text(errno);
    return check;
}

} // namespace orvane::web
