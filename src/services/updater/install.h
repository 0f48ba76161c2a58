#pragma once

// Putting a verified package in place: a Debian or RPM package through the
// package tool with administrator rights (pkexec, else a password asked by
// zenity or kdialog and given to sudo -S, else sudo -n, which never asks), or
// an AppImage that replaces the install target file with a backup kept until
// it is done. With administrator rights the package tool only ever reads a
// root-owned copy whose SHA-256 is that of the verified bytes.

#include "base/result.h"
#include "base/semver.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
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

// The running AppImage (APPIMAGE) or else the running executable.
Result<std::filesystem::path> install_target();

// Where temporary files may go, in order: TMPDIR (else /tmp), the user's
// cache directory (XDG_CACHE_HOME, else ~/.cache, skipped when neither is
// known), then the directory holding the install target.
std::vector<std::filesystem::path> temp_locations(const std::filesystem::path& target);

// A directory made with mkdtemp; removed with everything in it when dropped.
class ScratchDir {
  public:
    static Result<ScratchDir> create(const std::filesystem::path& parent, std::string_view prefix);
    ScratchDir(ScratchDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    ScratchDir& operator=(ScratchDir&&) = delete;
    ~ScratchDir();
    const std::filesystem::path& path() const { return path_; }
    // Keeps the directory on disk.
    std::filesystem::path release() { return std::exchange(path_, {}); }

  private:
    explicit ScratchDir(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

struct PackageTool {
    std::string tool;      // "dpkg" or "rpm"
    std::string option;    // "-i" or "-U"
    std::string extension; // "deb" or "rpm"
};

// The package's own version as its tool reads it ("dpkg-deb -f ... Version",
// "rpm -qp --qf %{VERSION}"), from a sealed in-memory copy of the bytes that
// no other process can change.
Result<std::string> read_package_version(std::span<const std::uint8_t> bytes, const PackageTool& tool);

// A package is installed only when its own version is the offered one and
// newer than the running one: a signed but older package is a rollback.
Status check_package_version(std::string_view package_version, const SemVer& offered, const SemVer& running);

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

// Called with the name of each step of an AppImage replacement before it is
// taken ("backup", "write", "sync", "rename", "done"); tests end the process
// there to stand for a crash.
using StepHook = std::function<void(std::string_view step)>;

// Writes the new program beside the target (same directory, exclusively,
// never through a link), syncs it and renames it over the target, keeping a
// backup of the old one until it is done. The new file gets the old one's
// permission bits without set-user-id and set-group-id.
Status replace_appimage(std::span<const std::uint8_t> bytes, const std::filesystem::path& target,
                        const StepHook& at_step = {});

bool is_deb_package(std::span<const std::uint8_t> bytes);
bool is_rpm_package(std::span<const std::uint8_t> bytes);

} // namespace orvane::updater
