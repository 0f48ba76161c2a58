/*
 * Switches launch at login by writing or removing one desktop entry file, and reads the state back
 * from whether that file exists. The text comes from entry_content, which passes the program's
 * path and each argument through exec_argument. The file's name is the record's app name plus
 * ".desktop", so enable, disable and is_enabled agree only while they are given the same name and
 * directory.
 */
#include "services/autostart/launch_entry.h"

#include "base/os_error.h"
#include "base/own_executable.h"
#include "base/process_io.h"
#include "base/unique_fd.h"
#include "base/xdg.h"

#include <glib.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::autostart {

Result<LaunchRecord> make_launch_record(std::string app_name, std::vector<std::string> args) {
    LaunchRecord record{std::move(app_name), {}, std::move(args)};
    // The executable inside a running AppImage sits in a temporary mount that is gone after exit,
    // so the image's own path is the one that still works at the next login.
    if (const char* appimage = env("APPIMAGE"); appimage && g_utf8_validate(appimage, -1, nullptr)) {
        record.app_path = appimage;
        return record;
    }
    record.app_path = ORVANE_TRY(own_executable_path());
    return record;
}

Result<std::filesystem::path> autostart_directory() {
    auto home = xdg::home();
    if (home.empty())
        return make_error("no home directory could be determined");
    return home / ".config" / "autostart";
}

std::string exec_argument(std::string_view argument) {
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    const bool quote = argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
    std::string unquoted; // the argument as the quoting rule reads it
    if (quote)
        unquoted += '"';
    // First pass, the quoting rule: 50% becomes 50%% without quotes, since % is not in the
    // reserved set, while a$b becomes "a\$b".
    for (char c : argument) {
        if (c == '%')
            unquoted += "%%";
        else if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            unquoted += {'\\', c};
        else
            unquoted += c;
    }
    if (quote)
        unquoted += '"';
    // The line is a string value: its own escapes are undone before the
    // quoting rule is applied.
    std::string text;
    // Second pass, over the result of the first: "a\$b" becomes "a\\$b", and one backslash in the
    // argument ends up as four. Swapping the passes would give a different text.
    for (char c : unquoted) {
        switch (c) {
        case '\\': text += "\\\\"; break;
        case '\n': text += "\\n"; break;
        case '\t': text += "\\t"; break;
        case '\r': text += "\\r"; break;
        default: text += c;
        }
    }
    return text;
}

std::string entry_content(const LaunchRecord& record) {
    std::string exec = exec_argument(record.app_path) + " ";
    for (size_t i = 0; i < record.args.size(); ++i) {
        if (i)
            exec += ' ';
        exec += exec_argument(record.args[i]);
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=" +
           record.app_name +
           "\n"
           "Comment=" +
           record.app_name +
           "startup script\n"
           "Exec=" +
           exec +
           "\n"
           "StartupNotify=false\n"
           "Terminal=false";
}

Status LaunchEntry::enable() const {
    struct stat info {};
    if (::stat(directory_.c_str(), &info) != 0) {
        std::error_code ec;
        std::filesystem::create_directories(directory_, ec);
        if (ec)
            return os_error(ec);
    }
    // Truncation matters when an entry is rewritten: without it a shorter text would leave the old
    // tail behind.
    UniqueFd fd(::open(file().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd)
        return os_error(errno);
    return write_all(fd.get(), entry_content(record_));
}

Status LaunchEntry::disable() const {
    struct stat info {};
    // An entry that is not there is already disabled, so a repeated call succeeds.
    if (::stat(file().c_str(), &info) != 0)
        return {};
    if (::unlink(file().c_str()) != 0)
        return os_error(errno);
    return {};
}

bool LaunchEntry::is_enabled() const {
    struct stat info {};
    return ::stat(file().c_str(), &info) == 0;
}

} // namespace orvane::autostart
