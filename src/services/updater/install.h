#pragma once

// Putting a verified package in place: a Debian or RPM package through the
// package tool with administrator rights (pkexec, else a password asked by
// zenity or kdialog and given to sudo -S, else plain sudo), or an AppImage
// that replaces the install target file with a backup kept until it is done.

#include "base/result.h"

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
