#pragma once

// An AppImage update: the new program replaces the install target file, with
// a backup of the old one kept until it is done. Errors carry the failed
// step (install.h).

#include "base/result.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace orvane::updater {

// Called with the name of each step of an AppImage replacement before it is
// taken ("backup", "write", "sync", "rename", "done"); tests end the process
// there to stand for a crash.
using StepHook = std::function<void(std::string_view step)>;

// The program an AppImage update carries: the update's bytes themselves, or
// the first regular file named *.AppImage of a gzip-compressed tar archive,
// unpacked into memory with its own permission bits, so that its version is
// read before anything on disk changes.
class AppImageProgram {
  public:
    static Result<AppImageProgram> of(std::span<const std::uint8_t> update);

    std::span<const std::uint8_t> bytes() const { return unpacked_ ? *unpacked_ : update_; }
    std::optional<mode_t> own_mode() const { return own_mode_; }

  private:
    std::span<const std::uint8_t> update_;
    std::optional<std::vector<std::uint8_t>> unpacked_;
    std::optional<mode_t> own_mode_;
};

// Writes the new program beside the target (same directory, exclusively,
// never through a link), syncs it and renames it over the target, keeping a
// backup of the old one until it is done. The new file gets its own
// permission bits (an archive entry's) or else the old one's, without
// set-user-id and set-group-id.
Status replace_appimage(std::span<const std::uint8_t> program, std::optional<mode_t> own_mode,
                        const std::filesystem::path& target, const StepHook& at_step = {});

} // namespace orvane::updater
