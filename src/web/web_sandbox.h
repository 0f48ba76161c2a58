#pragma once

// The engine's sandbox for web processes: each runs under bubblewrap in
// namespaces of its own and sees only what the engine mounts for it (not the
// user's home). Where the system cannot make such a sandbox (bubblewrap
// missing, or unprivileged user namespaces blocked), the shell starts without
// it and says why, once. The engine itself declines the sandbox inside a
// Docker container; that is said too.

#include <webkit2/webkit2.h>

#include <string>

namespace orvane::web {

// Once per web context, before any web process starts. Returns whether the
// sandbox is on.
bool enable_web_sandbox(WebKitWebContext* context);

// Why no sandbox can run here, or empty when one can: bubblewrap is tried
// once with the namespaces the engine asks for.
std::string web_sandbox_unavailable_reason();

} // namespace orvane::web
