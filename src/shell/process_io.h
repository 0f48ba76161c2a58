#pragma once

// Small process-level helpers shared by the shell and its services.

#include "shell/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// The process's own command line as the kernel recorded it, bytes unchanged.
std::vector<std::string> own_command_line();

// Writes all of data to fd, retrying interrupted and partial writes; fails
// with the OS error text.
Status write_all(int fd, std::string_view data);

} // namespace orvane
