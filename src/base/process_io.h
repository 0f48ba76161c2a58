#pragma once

// Small process-level helpers shared by the shell and its services.

#include "base/result.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// The process's own command line as the kernel recorded it, bytes unchanged.
std::vector<std::string> own_command_line();

// Writes all of data to fd, retrying interrupted and partial writes; fails
// with the OS error text.
Status write_all(int fd, std::string_view data);

inline Status write_all(int fd, std::span<const std::uint8_t> data) {
    return write_all(fd, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

// Runs a program found on PATH with its standard error discarded and returns
// its standard output when it exits with status 0 within `limit`. A program
// that takes longer is killed, with everything it started, and gives none;
// the caller never waits much beyond `limit`.
std::optional<std::string> run_with_time_limit(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

} // namespace orvane
