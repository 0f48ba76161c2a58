/*
 * A restart first picks the program's path, preferring a non-empty APPIMAGE over the executable
 * link, and then spawns that path with the arguments handed on. Failures to find or start the
 * program come back as error values that begin with the path where one was tried.
 */
#include "base/restart.h"

#include "base/glib_ptr.h"
#include "base/os_error.h"
#include "base/own_executable.h"
#include "base/user_environment.h"
#include "base/xdg.h"

#include <glib.h>

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace orvane {

// An empty AppImage value counts as absent: with it, "/opt/app (deleted)" yields "/opt/app".
std::string restart_path(std::optional<std::string_view> appimage, std::string_view exe_link) {
    if (appimage && !appimage->empty())
        return std::string(*appimage);
    return without_deleted_mark(exe_link);
}

Result<std::string> own_restart_path() {
    std::optional<std::string_view> appimage;
    if (const char* value = env("APPIMAGE"))
        appimage = value;
    // Without the link only an AppImage path can still name the program.
    if (appimage && !appimage->empty())
        return std::string(*appimage);
    return own_executable_path();
}

Status start_successor(const std::string& path, const std::vector<std::string>& args) {
    if (::access(path.c_str(), X_OK) != 0)
        return make_error(path + ": " + os_error_text(errno));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    // The first argument is replaced by the path: {"old", "--x"} started from "/opt/app" becomes
    // {"/opt/app", "--x"}. An empty list still gives the program its name.
    for (size_t i = 1; i < args.size(); ++i)
        argv.push_back(const_cast<char*>(args[i].c_str()));
    argv.push_back(nullptr);
    // The exec itself is checked: g_spawn_async reports a failed exec.
    GErrorPtr error;
    GStrvPtr environment = user_environment::for_programs();
    if (!g_spawn_async(nullptr, argv.data(), environment.get(), G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                       out_ptr(error)))
        return make_error(path + ": " + error_message(error));
    return {};
}

} // namespace orvane
