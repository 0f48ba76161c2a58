#pragma once

// The engine's sandbox for web processes: each runs under bubblewrap in
// namespaces of its own and sees only what the engine mounts for it: not the
// user's home, and of the user's cache folder only one folder of its own.
// Where the system cannot make such a sandbox (bubblewrap missing, or
// unprivileged user namespaces blocked), the shell starts without it and
// says why, once; where it asked, the web process's own namespaces say
// whether the engine complied.

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace orvane::web {

// The engine's processes (and only they, of what the shell starts) get a
// cache folder of their own, <the user's cache>/<identifier>/web-process,
// which the engine's sandbox then binds instead of the whole cache
// directory: fonts, the media framework and shader caches go there. Before
// the toolkit starts, while this is the only thread (the engine takes the
// folder from GLib, which reads it once).
void give_engine_own_cache(std::string_view identifier);

// Once per web context, before any web process starts. Returns whether the
// sandbox was asked for.
bool enable_web_sandbox(WebKitWebContext* context);

// Why no sandbox can run here, or empty when one can: bubblewrap is tried
// once with the namespaces the engine asks for.
std::string web_sandbox_unavailable_reason();

// Once the view's first page commits, its web process is looked at: the log
// says whether it runs in namespaces of its own.
void watch_web_sandbox(WebKitWebView* view);

} // namespace orvane::web
