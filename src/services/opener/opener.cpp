#include "services/opener/opener.h"

#include "base/glib_ptr.h"
#include "base/os_error.h"
#include "base/session_bus.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "base/user_environment.h"

#include <gio/gunixfdlist.h>
#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fnmatch.h>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace orvane::opener {

namespace {

// An entry that is not an object, or has no string under "url", matches nothing, so it neither
// denies nor allows a URL.
bool matches(const nlohmann::json& entry, const std::string& url) {
    if (!entry.is_object())
        return false;
    auto pattern = entry.find("url");
    if (pattern == entry.end() || !pattern->is_string())
        return false;
    return fnmatch(pattern->get_ref<const std::string&>().c_str(), url.c_str(), 0) == 0;
}

// GLib reports a failed start as its own error code; the page gets the
// operating system's text for it.
std::string spawn_error_text(const GErrorPtr& error) {
    // The codes below have their meaning only within the G_SPAWN_ERROR domain; the same number in
    // another domain stands for a different error.
    if (!error || error->domain != G_SPAWN_ERROR)
        return error_message(error);
    switch (error->code) {
    case G_SPAWN_ERROR_ACCES: return os_error_text(EACCES);
    case G_SPAWN_ERROR_PERM: return os_error_text(EPERM);
    case G_SPAWN_ERROR_TOO_BIG: return os_error_text(E2BIG);
    case G_SPAWN_ERROR_NOEXEC: return os_error_text(ENOEXEC);
    case G_SPAWN_ERROR_NAMETOOLONG: return os_error_text(ENAMETOOLONG);
    case G_SPAWN_ERROR_NOENT: return os_error_text(ENOENT);
    case G_SPAWN_ERROR_NOMEM: return os_error_text(ENOMEM);
    case G_SPAWN_ERROR_NOTDIR: return os_error_text(ENOTDIR);
    case G_SPAWN_ERROR_LOOP: return os_error_text(ELOOP);
    case G_SPAWN_ERROR_TXTBUSY: return os_error_text(ETXTBSY);
    case G_SPAWN_ERROR_IO: return os_error_text(EIO);
    case G_SPAWN_ERROR_NFILE: return os_error_text(ENFILE);
    case G_SPAWN_ERROR_MFILE: return os_error_text(EMFILE);
    case G_SPAWN_ERROR_INVAL: return os_error_text(EINVAL);
    case G_SPAWN_ERROR_ISDIR: return os_error_text(EISDIR);
    case G_SPAWN_ERROR_LIBBAD: return os_error_text(ELIBBAD);
    // Codes with no case above, such as the general G_SPAWN_ERROR_FAILED, keep GLib's own message.
    default: return error_message(error);
    }
}

Result<std::string> resolve_path(const std::string& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    if (ec)
        return os_error(ec);
    // canonical needs the path to exist, so a missing file fails here. It also follows symbolic
    // links, so the file manager is given the real location and not the link.
    auto resolved = std::filesystem::canonical(absolute, ec);
    if (ec)
        return os_error(ec);
    return resolved.string();
}

Status show_in_file_manager(const dbus::SessionBus& bus, const std::vector<std::string>& uris) {
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    // Strings are copied into the builder. An empty list would still give a valid array, since the
    // builder was opened with the full type "as".
    for (const auto& uri : uris)
        g_variant_builder_add(&items, "s", uri.c_str());
    // g_variant_new ends the builder when it reads the "as" part, so the builder needs no clearing
    // afterwards.
    auto reply = dbus::call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr);
    if (!reply)
        return reply.take_error();
    return {};
}

Status open_directory_in_portal(const dbus::SessionBus& bus, const std::string& path) {
    // O_PATH gives a handle that only names the file: it needs no read permission on the file
    // itself and cannot be used to read it.
    UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!fd)
        return os_error(errno);
    GRef<GUnixFDList> fds(g_unix_fd_list_new());
    GErrorPtr error;
    // The list holds its own duplicate; ours closes on return.
    int index = g_unix_fd_list_append(fds.get(), fd.get(), out_ptr(error));
    if (index < 0)
        return make_error(error_message(error));
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    // The "h" value is the position in the descriptor list, not the descriptor's number: the one
    // file added here has index 0 even if its descriptor is 17. The list must travel with the
    // message for the index to mean anything.
    auto reply = dbus::call(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                            "org.freedesktop.portal.OpenURI", "OpenDirectory",
                            g_variant_new("(sha{sv})", "", index, &options), nullptr, 25000, fds.get());
    if (!reply)
        return reply.take_error();
    return {};
}

} // namespace

bool url_allowed(const std::string& url, const std::vector<nlohmann::json>& allow,
                 const std::vector<nlohmann::json>& deny) {
    // Deny entries are checked first, so a match there wins over every allow entry. An empty allow
    // list refuses every URL, because any_of over no elements is false.
    if (std::any_of(deny.begin(), deny.end(), [&](const auto& e) { return matches(e, url); }))
        return false;
    return std::any_of(allow.begin(), allow.end(), [&](const auto& e) { return matches(e, url); });
}

std::string not_allowed_text(const std::string& url, const std::optional<std::string>& with) {
    return "Not allowed to open url " + url + (with ? " with " + *with : std::string());
}

std::vector<std::vector<std::string>> launch_commands(const std::string& url, const std::optional<std::string>& with,
                                                      bool wsl) {
    // A named program is the only candidate, with no fallback to the launchers: "firefox" gives
    // the single vector {"firefox", url}, whatever wsl says.
    if (with)
        return {{*with, url}};
    std::vector<std::vector<std::string>> commands;
    if (wsl)
        commands.push_back({"wslview", url});
    commands.push_back({"xdg-open", url});
    commands.push_back({"gio", "open", url});
    commands.push_back({"gnome-open", url});
    commands.push_back({"kde-open", url});
    return commands;
}

bool running_under_wsl() {
    std::ifstream in("/proc/sys/kernel/osrelease");
    std::string release =
        text::lower(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    // The text was lowered above, so any spelling of either word is found. A file that cannot be
    // opened gives an empty text and so false.
    return release.find("microsoft") != std::string::npos || release.find("wsl") != std::string::npos;
}

Status spawn_detached(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    GErrorPtr error;
    // Without DO_NOT_REAP_CHILD the launcher is started through an
    // intermediate process, so it is never our child and never waited for.
    // Its own session keeps it alive when our process group is signalled.
    GStrvPtr environment = user_environment::for_programs();
    gboolean started = g_spawn_async(
        nullptr, args.data(), environment.get(), GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL),
        [](gpointer) { setsid(); }, nullptr, nullptr, out_ptr(error));
    if (!started)
        return make_error(spawn_error_text(error));
    return {};
}

Status open_url(const std::string& url, std::optional<std::string> with, const std::vector<nlohmann::json>& allow,
                const std::vector<nlohmann::json>& deny) {
    if (!url_allowed(url, allow, deny))
        return make_error(not_allowed_text(url, with));
    // This name stands for no external program, so the launchers are used instead. The reset comes
    // after the scope check, so a refusal still names what the page asked for.
    if (with && *with == "inAppBrowser")
        with.reset();
    Status last = os_error(ENOENT);
    // The kernel release is read only when no program was given, because && stops at the first
    // false operand.
    for (const auto& argv : launch_commands(url, with, !with && running_under_wsl())) {
        last = spawn_detached(argv);
        // The first launcher that starts ends the search. If none starts, the page gets the error
        // of the last one tried, kde-open when no program was named.
        if (last)
            return {};
    }
    return last;
}

Status reveal_items(const std::vector<std::string>& paths) {
    // Nothing to show counts as success, and it also guarantees that resolved.front() below has an
    // element.
    if (paths.empty())
        return {};
    std::vector<std::string> resolved;
    std::vector<std::string> uris;
    for (const auto& path : paths) {
        // The first path that cannot be resolved ends the whole call before anything is shown, so
        // a list is never revealed in part.
        auto real = ORVANE_TRY(resolve_path(path));
        // g_filename_to_uri accepts only absolute paths, which resolve_path delivers, and it
        // escapes special characters: a blank becomes %20.
        GCharPtr uri(g_filename_to_uri(real.c_str(), nullptr, nullptr));
        if (!uri)
            return make_error("Failed to convert path to file:// url");
        uris.emplace_back(uri.get());
        resolved.push_back(std::move(real));
    }
    auto bus = ORVANE_TRY(dbus::SessionBus::connect());
    // The file manager's error is dropped and the portal's result becomes the answer. The portal
    // call takes a single descriptor, so with three paths only the first one is shown there.
    if (show_in_file_manager(bus, uris))
        return {};
    return open_directory_in_portal(bus, resolved.front());
}

} // namespace orvane::opener
