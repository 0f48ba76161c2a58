#include "lib/setup.h"

#include "base/logger.h"
#include "shell/application.h"
#include "shell/main_window.h"
#include "shell/tray.h"

namespace orvane {

void setup_hook(Application& app) {
    if (auto tray = tray::build_shell_icon(app); !tray)
        ORVANE_WARN(log::kShellTarget, "tray init failed: ", tray.error().message);

    // The configuration does not centre the window; the shell does, once.
    if (MainWindow* main = app.window("main")) {
        main->center();
        main->show();
        main->unminimize();
        main->set_focus();
    }
}

} // namespace orvane
