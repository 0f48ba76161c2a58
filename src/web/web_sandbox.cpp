/*
 * Tests whether the engine's sandbox can work on this system and switches it on only if so. The
 * test ends in a real trial run of bubblewrap, after cheaper checks that can settle the matter
 * without starting a process. An empty reason means the sandbox is available; any other is logged
 * and the context is left unchanged.
 */
#include "web/web_sandbox.h"

#include "base/glib_ptr.h"
#include "base/logger.h"

namespace orvane::web {

namespace {

constexpr std::string_view kTarget = log::kShellTarget;

std::string first_line(const char* text) {
    std::string line = text ? text : "";
    if (auto end = line.find('\n'); end != std::string::npos)
        line.resize(end);
    return line;
}

} // namespace

std::string web_sandbox_unavailable_reason() {
    // Where the engine itself declines its sandbox, whatever is asked of it.
    if (g_file_test("/.dockerenv", G_FILE_TEST_EXISTS))
        return "the web engine does not sandbox inside a container (/.dockerenv is present)";
    // A value of 0 counts as not set; any other value, even an empty one, counts as set.
    if (const char* off = g_getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"); off && std::string_view(off) != "0")
        return "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set";
    GCharPtr bwrap(g_find_program_in_path("bwrap"));
    if (!bwrap)
        return "bubblewrap (bwrap) is not installed";
    // The namespaces the engine's sandbox makes; a system that blocks
    // unprivileged user namespaces refuses them here as it would there.
    const char* argv[] = {
        bwrap.get(),     "--ro-bind",         "/",  "/",    "--unshare-pid", "--unshare-ipc", "--unshare-uts",
        "--unshare-net", "--die-with-parent", "--", "true", nullptr};
    char* out = nullptr;
    char* err = nullptr;
    int status = 0;
    GErrorPtr error;
    // Blocks until the trial exits. The default flags do not search PATH, hence the full path in
    // argv[0].
    bool ran = g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                            &status, out_ptr(error));
    // Both buffers are freed on every return below, while err stays readable until then.
    GCharPtr out_holder(out), err_holder(err);
    if (!ran)
        return "bubblewrap could not be started: " + error_message(error);
    if (!g_spawn_check_wait_status(status, nullptr)) {
        std::string why = first_line(err);
        return "bubblewrap cannot make a sandbox here" + (why.empty() ? std::string() : ": " + why);
    }
    return {};
}

bool enable_web_sandbox(WebKitWebContext* context) {
    std::string reason = web_sandbox_unavailable_reason();
    if (!reason.empty()) {
        ORVANE_WARN(kTarget, "web pages run without the sandbox: ", reason);
        return false;
    }
    // WebKit requires this before any web process has been created.
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    return true;
}

} // namespace orvane::web
