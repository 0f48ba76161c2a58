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
    // Where a file that was no readable SQLite database went, and why it
    // was moved; nothing when the file was fine or absent.
    std::optional<std::filesystem::path> moved_to;
    std::string problem;
};

// Checks the cookie file at path (its folder must exist). One that cannot
// be read as an SQLite database is moved aside, never deleted, to the first
// free name of "<name>.corrupt", "<name>.corrupt.1", ... (with its journal,
// if any), so the engine starts an empty jar there. The file is then
// created when absent, and is readable and writable by the user alone.
Result<CookieStoreCheck> prepare_cookie_store(const std::filesystem::path& path);

} // namespace orvane::web
