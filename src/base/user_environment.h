#pragma once

// The environment as the user gave it to this program. The shell changes a
// few variables of its own process for the web engine's processes, which
// inherit them (a cache folder of their own, no display); the shell's own
// code reads the user's values (env() in xdg.h), and every other program it
// starts gets them back.

#include "base/glib_ptr.h"

namespace orvane::user_environment {

// Remembers the variable's present value, or its absence, as the user's,
// then sets it to `value` for this process, or unsets it when `value` is
// null. Before the engine starts; the first call for a name is the one
// remembered.
void override_for_engine(const char* name, const char* value);

// The user's value of a variable: the remembered one where it was
// overridden, else the present one; null when unset.
const char* get(const char* name);

// This process's environment with the user's values put back, for the
// programs the shell starts (g_spawn's envp, a launcher's environment).
GStrvPtr for_programs();

} // namespace orvane::user_environment
