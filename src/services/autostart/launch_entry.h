#pragma once

// The launch-at-login entry: a desktop entry in the user's autostart
// directory. Its existence is the whole state; nothing else is recorded.

#include "base/result.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::autostart {

struct LaunchRecord {
    std::string app_name;
    std::string app_path;
    std::vector<std::string> args;
};

// The AppImage file when the shell runs as one (APPIMAGE set and valid UTF-8),
// else the running executable's path.
Result<LaunchRecord> make_launch_record(std::string app_name, std::vector<std::string> args = {});

// HOME when set and not empty, else the user database's home directory; the
// autostart directory is <home>/.config/autostart (XDG_CONFIG_HOME is not
// consulted).
Result<std::filesystem::path> autostart_directory();

// One argument of an Exec= line as the Desktop Entry rules read it: a plain
// argument unchanged, byte for byte; one holding a blank, a quote or another
// reserved character in double quotes with ", `, $ and \ escaped; every %
// doubled; then the backslashes and control characters escaped once more for
// the string value the line is.
std::string exec_argument(std::string_view argument);

// The eight lines of the entry, joined by line feeds, with no final one.
std::string entry_content(const LaunchRecord& record);

class LaunchEntry {
  public:
    LaunchEntry(LaunchRecord record, std::filesystem::path directory)
        : record_(std::move(record)), directory_(std::move(directory)) {}

    std::filesystem::path file() const { return directory_ / (record_.app_name + ".desktop"); }

    Status enable() const;
    Status disable() const;
    bool is_enabled() const;

  private:
    LaunchRecord record_;
    std::filesystem::path directory_;
};

} // namespace orvane::autostart
