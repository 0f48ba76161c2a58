#pragma once

#include "core/app.h"
#include "shell/application.h"
#include "web/bridge.h"

#include <chrono>

namespace orvane {

// Builds the shell tray icon, then centres, shows and focuses the main window.
void setup_hook(Application& app);

// The shell's own page commands.
bool handle_own_command(App& app, Invocation& call);

// At the exit: the keychain's saves and clears already accepted finish by the
// deadline, loads still waiting are dropped; what did not finish is logged
// by command name.
void finish_own_commands(std::chrono::steady_clock::time_point deadline);

} // namespace orvane
