#pragma once

// A Debian or RPM package put in place by its package tool with
// administrator rights: pkexec, else a password asked by zenity or kdialog
// and given to sudo -S, else sudo -n, which never asks. With administrator
// rights the tool only ever reads a root-owned copy whose SHA-256 is that of
// the verified bytes. Errors carry the failed step (install.h).

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace orvane::updater {

struct PackageTool {
    std::string tool;      // "dpkg" or "rpm"
    std::string option;    // "-i" or "-U"
    std::string extension; // "deb" or "rpm"
};

bool is_deb_package(std::span<const std::uint8_t> bytes);
bool is_rpm_package(std::span<const std::uint8_t> bytes);

// The package's own version as its tool reads it ("dpkg-deb -f ... Version",
// "rpm -qp --qf %{VERSION}"), from a sealed in-memory copy of the bytes that
// no other process can change.
Result<std::string> read_package_version(std::span<const std::uint8_t> bytes, const PackageTool& tool);

// Lower-case hex of the SHA-256 of the bytes, as sha256sum prints it.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// The shell script run with administrator rights, with the arguments digest,
// tool, option, extension and the package file: it copies the file into a
// private root-owned directory, checks the copy's SHA-256 against the digest
// and only then runs the tool on the copy. Its own exit statuses are below.
std::string_view privileged_install_script();
enum PrivilegedStatus : int {
    kNoPrivateCopy = 70,
    kDigestMismatch = 73,
    kToolLockHeld = 74,
    kToolFailed = 75,
};

// Writes the package for the privileged step, which pkexec runs; a dismissed
// or refused authentication there (status 126 or 127) ends the install, as
// does any outcome of the step itself. Only when pkexec cannot be started are
// a password dialog with sudo -S and a last sudo -n tried.
Status install_with_privileges(std::span<const std::uint8_t> bytes, const PackageTool& tool,
                               const std::filesystem::path& target);

} // namespace orvane::updater
