/*
 * Resolves user directories from the user's own environment values rather than this process's
 * overridden ones, with the password database as the last source for the home.
 */
#include "base/xdg.h"

#include "base/user_environment.h"

#include <pwd.h>
#include <unistd.h>

namespace orvane {

const char* env(const char* name) {
    const char* value = user_environment::get(name);
    return value && *value ? value : nullptr;
}

} // namespace orvane

namespace orvane::xdg {

namespace {

// A relative value is invalid and ignored, as the base directory rules say.
std::filesystem::path under_home(const char* variable, const char* fallback) {
    // XDG_CACHE_HOME=/tmp/c is used as it stands; "tmp/c" falls through to the home.
    if (const char* value = env(variable); value && value[0] == '/')
        return value;
    auto base = home();
    // Joining onto an empty home would give a relative path such as ".cache", so empty is passed
    // on.
    return base.empty() ? base : base / fallback;
}

} // namespace

std::filesystem::path home() {
    if (const char* value = env("HOME"))
        return value;
    if (const passwd* entry = getpwuid(geteuid()); entry && entry->pw_dir && *entry->pw_dir)
        return entry->pw_dir;
    return {};
}

std::filesystem::path data_home() {
    return under_home("XDG_DATA_HOME", ".local/share");
}

std::filesystem::path cache_home() {
    return under_home("XDG_CACHE_HOME", ".cache");
}

} // namespace orvane::xdg
