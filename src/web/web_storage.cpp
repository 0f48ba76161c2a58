/*
 * Opens the website data manager on two folders, one under the data home and one under the cache
 * home, once both have been made and closed to other users. The cookie file in the data folder is
 * prepared next, and WebKit is pointed at it last. Trouble in these steps is logged as a warning,
 * and the manager is returned all the same.
 */
#include "web/web_storage.h"

#include "base/logger.h"
#include "base/os_error.h"
#include "base/xdg.h"
#include "web/cookie_store.h"

#include <sys/stat.h>

#include <cerrno>

#include <filesystem>
#include <string>

namespace orvane::web {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "orvane_desktop_lib::storage";
constexpr const char* kCookieFile = "cookies.sqlite";

// Makes the folder and those above it up to base, each readable by the user
// alone: pages' storage holds sessions. Tightening folders that are there is
// best effort (a read-only home refuses it): one warning, and the start goes
// on.
void make_private(const fs::path& base, const fs::path& folder) {
    std::error_code code;
    fs::create_directories(folder, code);
    if (code) {
        ORVANE_WARN(kTarget, "could not make ", folder.string(), ": ", os_error_text(code));
        return;
    }
    // Goes from the innermost folder upwards: with base "app" and folder "app/webview", webview is
    // changed first, then app, and there it ends. A refusal stops the walk, so the folders above
    // keep their mode.
    for (fs::path at = folder;; at = at.parent_path()) {
        if (::chmod(at.c_str(), 0700) != 0) {
            ORVANE_WARN(kTarget, "could not make ", at.string(), " private: ", os_error_text(errno));
            return;
        }
        // The root is its own parent, so the second test ends the walk when folder does not lie
        // below base.
        if (at == base || at == at.parent_path())
            break;
    }
}

} // namespace

GRef<WebKitWebsiteDataManager> open_website_data(std::string_view identifier) {
    fs::path app_data = xdg::data_home() / std::string(identifier);
    fs::path app_cache = xdg::cache_home() / std::string(identifier);
    fs::path data = app_data / "webview";
    fs::path cache = app_cache / "webview";
    make_private(app_data, data);
    make_private(app_cache, cache);

    GRef<WebKitWebsiteDataManager> manager(
        WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(),
                                                 "base-cache-directory", cache.c_str(), nullptr)));

    fs::path cookies = data / kCookieFile;
    if (auto checked = prepare_cookie_store(cookies); !checked) {
        ORVANE_WARN(kTarget, "the cookie file ", cookies.string(), " is not usable: ", checked.error().message);
    } else {
        if (checked->moved_to)
            ORVANE_WARN(kTarget, "the cookie file could not be read (", checked->problem, "): moved it to ",
                        checked->moved_to->string(), " and started without cookies");
        if (!checked->unchecked.empty())
            ORVANE_WARN(kTarget, "could not check the cookie file ", cookies.string(), " (", checked->unchecked,
                        "); left it as it is");
        // A file that cannot be written gets this warning alone; the one about its mode is given
        // only for a writable file.
        if (checked->read_only)
            ORVANE_WARN(kTarget, "the cookie file ", cookies.string(),
                        " cannot be written: the cookies kept so far are used, and this run's are not kept");
        else if (!checked->not_private.empty())
            ORVANE_WARN(kTarget, "could not make ", cookies.string(), " private: ", checked->not_private);
    }
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager.get()),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    return manager;
}

} // namespace orvane::web
