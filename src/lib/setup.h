#pragma once

#include "core/app.h"
#include "shell/application.h"
#include "web/bridge.h"

namespace orvane {

// Builds the shell tray icon, then centres, shows and focuses the main window.
void setup_hook(Application& app);

// The shell's own page commands.
bool handle_own_command(App& app, Invocation& call);

} // namespace orvane
