/*
 * Works out which executable a restart should launch and spawns it with the current arguments. A
 * non-empty APPIMAGE value wins over the /proc/self/exe link, and the chosen path then serves
 * start_successor both as the program and as its argv[0].
 */
#include "shell/restart.h"

#include "base/xdg.h"

#include "base/glib_ptr.h"
#include "base/os_error.h"

#include <glib.h>

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace orvane {

namespace {
constexpr std::string_view kDeletedMark = " (deleted)";
} // namespace

std::string restart_path(std::optional<std::string_view> appimage, std::string_view exe_link) {
    if (appimage && !appimage->empty())
        return std::string(*appimage);
    // Linux appends this mark once the running file has been unlinked, for instance when replaced
    // by an update: "/opt/x (deleted)" becomes "/opt/x", where the new file may be.
    if (exe_link.ends_with(kDeletedMark))
        exe_link.remove_suffix(kDeletedMark.size());
    return std::string(exe_link);
}

Result<std::string> own_restart_path() {
    std::optional<std::string_view> appimage;
    if (const char* value = env("APPIMAGE"))
        appimage = value;
    std::string link(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", link.data(), link.size());
    if (n < 0) {
        // Without the link only an AppImage path can still name the program.
        if (appimage && !appimage->empty())
            return std::string(*appimage);
        return make_error("cannot read /proc/self/exe: " + os_error_text(errno));
    }
    // readlink adds no NUL; its return value is the only length.
    link.resize(static_cast<size_t>(n));
    return restart_path(appimage, link);
}

Status start_successor(const std::string& path, const std::vector<std::string>& args) {
    if (::access(path.c_str(), X_OK) != 0)
        return make_error(path + ": " + os_error_text(errno));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    // Starts at 1 because path has taken the place of args[0].
    for (size_t i = 1; i < args.size(); ++i)
        argv.push_back(const_cast<char*>(args[i].c_str()));
    argv.push_back(nullptr);
    // The exec itself is checked: g_spawn_async reports a failed exec.
    GErrorPtr error;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, out_ptr(error)))
        return make_error(path + ": " + error_message(error));
    return {};
}

} // namespace orvane
