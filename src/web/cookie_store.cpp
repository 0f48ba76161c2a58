/*
 * Makes the cookie file at a path ready for use and reports what had to be done. A file already
 * there is opened read-only and run through SQLite's own check; when that finds a problem, the
 * file and its side files are renamed out of the way. Last, the path is opened, the file created
 * if need be, and its mode narrowed to the owner.
 */
#include "web/cookie_store.h"

#include "base/os_error.h"
#include "base/unique_fd.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

namespace orvane::web {

namespace {

namespace fs = std::filesystem;

struct CloseDatabase {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

// Empty when the file reads as a sound SQLite database, else what is wrong.
std::string problem_of(const fs::path& path) {
    std::error_code code;
    auto status = fs::status(path, code);
    if (code)
        return os_error_text(code);
    if (!fs::is_regular_file(status))
        return "not a regular file";
    sqlite3* raw = nullptr;
    int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // SQLite can hand back a handle even when opening fails, and it must still be closed, so db
    // takes it before the result is tested.
    Database db(raw);
    if (opened != SQLITE_OK)
        return raw ? sqlite3_errmsg(raw) : sqlite3_errstr(opened);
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
        return text;
    }
    // A sound database yields the single row "ok"; otherwise the findings come as rows, joined
    // above with "; ".
    return verdict == "ok" ? std::string() : verdict;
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
        check.problem = problem_of(path);
        if (!check.problem.empty()) {
            fs::path aside = free_name(path);
            fs::rename(path, aside, code);
            if (code)
                return make_error("could not move the cookie file aside: " + os_error_text(code));
            // A journal left beside the bad file belongs to it, not to the
            // new database.
            for (const char* suffix : {"-journal", "-wal", "-shm"}) {
                fs::path journal = path.string() + suffix;
                if (fs::exists(journal, code))
                    fs::rename(journal, aside.string() + suffix, code);
            }
            check.moved_to = aside;
        }
    }
    // A link to a sound database passes the check above, but O_NOFOLLOW refuses it here. The mode
    // given counts only at creation, so fchmod narrows a file that already existed.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd)
        return os_error(errno);
    if (::fchmod(fd.get(), 0600) != 0)
        return os_error(errno);
    return check;
}

} // namespace orvane::web
