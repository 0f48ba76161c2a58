#pragma once

// How the web engine draws, decided once before it starts: the engine's
// DMA-BUF renderer leaves the window blank on NVIDIA's proprietary driver,
// so it is turned off there, unless the user chose for themselves. Pure
// logic: the environment and the file system root come in as arguments.

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::rendering {

inline constexpr const char* kDisableDmabuf = "WEBKIT_DISABLE_DMABUF_RENDERER";
inline constexpr const char* kDisableCompositing = "WEBKIT_DISABLE_COMPOSITING_MODE";

// The value of an environment variable, or null when it is absent. A
// variable that is present with an empty value counts as set: the engine
// reads it that way too.
using Environment = std::function<const char*(const char* name)>;

struct Decision {
    // Variables to put into the environment before the engine starts; none
    // when the engine's own choice stands.
    std::vector<std::pair<std::string, std::string>> set;
    // One line for the log, saying what was decided and why.
    std::string reason;
};

// root stands for "/": the driver is looked for at root/sys/module/nvidia
// and root/proc/driver/nvidia/version.
Decision decide(const Environment& environment, const std::filesystem::path& root);

} // namespace orvane::rendering
