#include "shell/tray.h"

namespace orvane::tray {

Status build_configured_icon(App& app) {
    (void)app;
    return {};
}

Status build_shell_icon(App& app) {
    (void)app;
    return {};
}

} // namespace orvane::tray
