#pragma once

// What every kind of install shares: where the program is, where an update
// may put its temporary files, and which step of an install failed.
// privileged_install.h puts a Debian or RPM package in place,
// appimage_replace.h an AppImage.

#include "base/result.h"
#include "base/semver.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace orvane::updater {

// The names of what an update leaves in temporary places while it runs,
// each followed by random characters: the package's directory (with the
// package kind's extension and a dash after the prefix), the backup of the
// running AppImage, and the new AppImage written beside the old one
// ("." + the file's name + the mark).
inline constexpr std::string_view kPackageDirPrefix = "orvane-update-";
inline constexpr std::string_view kBackupDirPrefix = "orvane-current-app-backup-";
inline constexpr std::string_view kNewAppImageMark = ".update-";

// The start of a package directory's name, for a package of this kind.
std::string package_dir_prefix(std::string_view extension);
// The start of the new AppImage's name beside the one called `program`.
std::string new_appimage_prefix(std::string_view program);
// Whether a directory called `name` is a package directory or a backup
// that an update made (the start-up sweep may remove it).
bool is_own_scratch_name(std::string_view name);
// Whether a file called `name` is a new AppImage that an update began to
// write beside the one called `program`.
bool is_own_new_appimage_name(std::string_view name, std::string_view program);

// The running AppImage (APPIMAGE) or else the running executable.
Result<std::filesystem::path> install_target();

// Where temporary files may go, in order: TMPDIR (else /tmp), the user's
// cache directory (XDG_CACHE_HOME, else ~/.cache, skipped when neither is
// known), then the directory holding the install target.
std::vector<std::filesystem::path> temp_locations(const std::filesystem::path& target);

// An update is installed only when its own version, read from the verified
// bytes, is the offered one and newer than the running one: a signed but
// older package or AppImage is a rollback. The same texts on every road.
Status check_package_version(std::string_view package_version, const SemVer& offered, const SemVer& running);
inline constexpr std::string_view kVersionUnread = "the package's version could not be read";

// The step an install failed at, carried as the error's code; the error's
// text stays what the page is told.
enum class InstallStep : int {
    Target = 1,     // finding or reading the program to replace
    Format,         // the bytes are not a package of this install's kind
    PackageVersion, // the package's own version, read and compared
    Scratch,        // a temporary directory for the package or the backup
    Authenticate,   // pkexec, the password dialogs and sudo
    PrivateCopy,    // the root-owned copy of the package
    Digest,         // the copy is not the verified bytes
    PackageTool,    // dpkg or rpm (a held lock included)
    Backup,         // of the running AppImage
    Write,          // the new AppImage beside the old one
    Sync,
    Rename, // the new AppImage over the old one
};
std::string_view install_step_name(InstallStep step);
// The step of an install's error; none for an error of anything else.
std::optional<InstallStep> install_step_of(const Error& error);
// The error, marked as a failure of the step.
Error failed_at(InstallStep step, Error error);

} // namespace orvane::updater
