/*
 * Picks the engine's rendering variables in a fixed order: a variable already set wins, then a
 * sign of the driver under root, then the default. Only the driver case returns a variable to set.
 */
#include "base/rendering.h"

#include <system_error>

namespace orvane::rendering {

namespace {

// Either sign of NVIDIA's proprietary kernel driver: its module is loaded,
// or its proc interface is there.
std::string nvidia_driver_sign(const std::filesystem::path& root) {
    std::error_code ignored;
    // The names have no leading slash, since joining an absolute path would discard root.
    for (const char* sign : {"sys/module/nvidia", "proc/driver/nvidia/version"}) {
        // With the error code passed, a failing check does not throw and counts as absent.
        if (std::filesystem::exists(root / sign, ignored))
            return std::string("/") + sign;
    }
    return {};
}

} // namespace

Decision decide(const Environment& environment, const std::filesystem::path& root) {
    for (const char* name : {kDisableDmabuf, kDisableCompositing}) {
        if (const char* value = environment(name))
            return {{}, std::string("rendering as the environment says: ") + name + "=" + value};
    }
    if (std::string sign = nvidia_driver_sign(root); !sign.empty())
        return {{{kDisableDmabuf, "1"}},
                "the DMA-BUF renderer is off: NVIDIA's proprietary driver is loaded (" + sign + ")"};
    return {{}, "rendering with the engine's default renderer"};
}

} // namespace orvane::rendering
