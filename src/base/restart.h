#pragma once

// Starting the successor of a restart. The program file may have been
// replaced while the old process ran (a package tool renames the new file
// over it), so the successor is started from the path the program was
// started from, not from the old process's own, possibly deleted, image.

#include "base/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// The file to start: the AppImage file when APPIMAGE names one (the binary
// inside its mount goes away with the old process), else the path the kernel
// recorded when the program was started (`exe_link`, the target of
// /proc/self/exe), without the " (deleted)" mark it gets once that file was
// replaced or removed.
std::string restart_path(std::optional<std::string_view> appimage, std::string_view exe_link);

// restart_path for this process.
Result<std::string> own_restart_path();

// Starts `path` with `args` (args[0] names the program) detached from this
// process; fails when the file is missing, not executable or cannot be run.
Status start_successor(const std::string& path, const std::vector<std::string>& args);

} // namespace orvane
