/*
 * Gives the engine's web processes a cache folder of their own, turns the engine's sandbox on if a
 * trial run of bubblewrap succeeds, and checks the running processes after the first page is
 * committed. The trial tells whether a sandbox can be made; the later check compares namespaces
 * under /proc to see whether the processes really have one. The cache folder has to be set before
 * anything asks GLib for it, and the sandbox before the context starts a web process. Shortfalls
 * are logged, and enable_web_sandbox also returns false.
 */
#include "web/web_sandbox.h"

#include "base/glib_callbacks.h"
#include "base/glib_ptr.h"
#include "base/logger.h"
#include "base/user_environment.h"
#include "base/xdg.h"
#include "web/web_sandbox_policy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <vector>

namespace orvane::web {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = log::kShellTarget;
// The engine's web process as /proc names it (a name is cut at 15 bytes).
constexpr std::string_view kWebProcessName = "WebKitWebProces";

std::string first_line(const char* text) {
    std::string line = text ? text : "";
    if (auto end = line.find('\n'); end != std::string::npos)
        line.resize(end);
    return line;
}

// The parent and name of a process, from /proc/PID/stat, whose name field
// may hold blanks and parentheses.
bool read_stat(const fs::path& dir, pid_t& parent, std::string& name) {
    std::ifstream in(dir / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first opening and the last closing parenthesis bound the name, so "42 (a) b) S 7" gives
    // the name "a) b" and the parent 7. A process that ended meanwhile leaves the text empty and
    // fails the check below.
    auto open = text.find('(');
    auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 4 > text.size())
        return false;
    name = text.substr(open + 1, close - open - 1);
    // ") S 1234 ...": the state, then the parent.
    parent = static_cast<pid_t>(std::atoi(text.c_str() + close + 4));
    return true;
}

// The engine's web processes among this process's descendants (they run
// under bubblewrap, which this process starts).
std::vector<pid_t> own_web_processes() {
    // /proc gives each process its parent but not its children, so one pass turns the links round
    // and a second walks down from this process. The walk goes through all levels because
    // bubblewrap's own processes stand between the shell and the web process.
    std::map<pid_t, std::vector<pid_t>> children;
    std::map<pid_t, std::string> names;
    std::error_code code;
    for (const auto& entry : fs::directory_iterator("/proc", code)) {
        // Entries of /proc that are not processes have names that are no number; atoi makes them 0
        // and the test below drops them.
        pid_t pid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
        pid_t parent = 0;
        std::string name;
        if (pid > 0 && read_stat(entry.path(), parent, name)) {
            children[parent].push_back(pid);
            names[pid] = std::move(name);
        }
    }
    std::vector<pid_t> found;
    std::vector<pid_t> todo = children[::getpid()];
    while (!todo.empty()) {
        pid_t pid = todo.back();
        todo.pop_back();
        if (names[pid] == kWebProcessName)
            found.push_back(pid);
        for (pid_t child : children[pid])
            todo.push_back(child);
    }
    return found;
}

ProcessNamespaces namespaces_of(const std::string& pid) {
    auto link = [&](const char* kind) {
        std::error_code code;
        // The link's target names the kind and number of the namespace, so two processes share one
        // exactly when the targets are equal. A link that cannot be read gives an empty string.
        auto target = fs::read_symlink(fs::path("/proc") / pid / "ns" / kind, code);
        return code ? std::string() : target.string();
    };
    return {link("mnt"), link("net"), link("pid")};
}

void judge_web_sandbox() {
    auto web = own_web_processes();
    if (web.empty())
        return; // gone already; the next start tells
    const ProcessNamespaces shell = namespaces_of("self");
    for (pid_t pid : web) {
        // One process with a shortfall settles the verdict, so the message after the loop is
        // reached when every process found has passed.
        if (auto shortfall = sandbox_shortfall(shell, namespaces_of(std::to_string(pid))); !shortfall.empty()) {
            ORVANE_WARN(kTarget, "web pages run without the sandbox: ", shortfall);
            return;
        }
    }
    ORVANE_INFO(kTarget, "web pages run in the sandbox: the web process has namespaces of its own");
}

} // namespace

void give_engine_own_cache(std::string_view identifier) {
    fs::path base = xdg::cache_home();
    if (base.empty())
        return;
    fs::path own = base / std::string(identifier) / "web-process";
    // The mode applies just to folders made by this call; the chmod that follows also closes the
    // identifier's folder when it was there before.
    if (g_mkdir_with_parents(own.c_str(), 0700) != 0)
        ORVANE_WARN(kTarget, "could not make the web processes' cache folder ", own.string());
    ::chmod(own.parent_path().c_str(), 0700);
    // This has to come before the g_get_user_cache_dir call below, which would otherwise fix the
    // old folder as GLib's answer for the rest of the run.
    user_environment::override_for_engine("XDG_CACHE_HOME", own.c_str());
    // GLib reads the variable once; whoever read it first fixed the value.
    if (fs::path(g_get_user_cache_dir()) != own)
        ORVANE_WARN(kTarget, "the web processes see the whole cache folder ", g_get_user_cache_dir(),
                    ": it was read before the shell could give them one of their own");
}

// An empty result means the sandbox can be used. The trial blocks the caller until the command
// "true" has run inside bubblewrap and ended.
std::string web_sandbox_unavailable_reason() {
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
    bool ran = g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                            &status, out_ptr(error));
    // Taken over before the first return, so both texts are freed on every path; they are still
    // null if nothing was started.
    GCharPtr out_holder(out), err_holder(err);
    if (!ran)
        return "bubblewrap could not be started: " + error_message(error);
    // A successful spawn just means that bwrap started; its refusal to make the namespaces shows
    // in the exit status, with the cause on its error output.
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
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    return true;
}

void watch_web_sandbox(WebKitWebView* view) {
    // The handler keeps this flag alive and shares it between calls. It is set before judging, so
    // each watched view is judged at its first commit and not again, even if no web process was
    // found then.
    auto judged = std::make_shared<bool>(false);
    connect(view, "load-changed", [judged](WebKitWebView*, WebKitLoadEvent event) {
        if (event != WEBKIT_LOAD_COMMITTED || *judged)
            return;
        *judged = true;
        judge_web_sandbox();
    });
}

} // namespace orvane::web
