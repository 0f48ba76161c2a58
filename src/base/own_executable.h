#pragma once

// The program file this process was started from. Once a package tool has
// renamed a new file over it, the kernel marks the old path " (deleted)";
// the path without the mark names the new program, which is the one to
// restart, to name in notifications and to replace in an update.

#include "base/result.h"

#include <string>
#include <string_view>

namespace orvane {

// A link target as /proc/<pid>/exe gives it, without the " (deleted)" mark.
std::string without_deleted_mark(std::string_view exe_link);

// The path of this process's program, without the mark.
Result<std::string> own_executable_path();

// Its last component ("orvane-desktop"), or "" when the path is unknown.
std::string own_executable_name();

} // namespace orvane
