#pragma once

// The file the engine keeps persistent cookies in (SQLite), made ready
// before the engine opens it: private to the user, and never a file the
// engine cannot read, which would leave the window without a working jar.
// No engine calls here; unit-tested on files.

#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string>

namespace orvane::web {

struct CookieStoreCheck {
    // Where a file that was no sound SQLite database went, and why it was
    // moved; nothing when the file was fine or absent.
    std::optional<std::filesystem::path> moved_to;
    std::string problem;
    // Why the file could not be checked (it was left as it is), or could not
    // be made private; empty when it could.
    std::string unchecked;
    std::string not_private;
    // The file can be read but not written (a read-only home): the engine
    // reads the cookies kept so far, and this run's are not kept.
    bool read_only = false;
};

// Checks the cookie file at path (its folder must exist) the way SQLite
// recovers one: an open that may write, so that the journal a killed writer
// left is rolled back, then SQLite's own quick check. Only a file that
// SQLite cannot read as a database, or whose check fails, is moved aside,
// never deleted, to the first free name of "<name>.corrupt",
// "<name>.corrupt.1", ... (with its journal, if any), so the engine starts
// an empty jar there. The file is then created when absent, and made
// readable and writable by the user alone where the file system allows it.
Result<CookieStoreCheck> prepare_cookie_store(const std::filesystem::path& path);

} // namespace orvane::web
