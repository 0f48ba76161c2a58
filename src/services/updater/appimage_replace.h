#pragma once

// An AppImage update: the new program replaces the install target file, with
// a backup of the old one kept until it is done. Errors carry the failed
// step (install.h).

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

namespace orvane::updater {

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

} // namespace orvane::updater
