#pragma once

// Images compiled in at build time from the icon files.

#include "core/config.h"

namespace orvane::embedded {

const config::Image& window_icon(); // 32 x 32, the brand mark
const config::Image& tray_icon();   // the same pixels, from the tray image file

} // namespace orvane::embedded
