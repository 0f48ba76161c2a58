/*
 * Compares the shell's namespace names with the web process's and puts the outcome into one
 * sentence for people, or into nothing.
 */
#include "web/web_sandbox_policy.h"

namespace orvane::web {

std::string sandbox_shortfall(const ProcessNamespaces& shell, const ProcessNamespaces& web) {
    std::string shared;
    auto compare = [&](const std::string& own, const std::string& theirs, const char* name) {
        // An empty name never counts as shared, since two unread ones would compare equal.
        if (own.empty() || theirs.empty() || own != theirs)
            return;
        shared += (shared.empty() ? "" : ", ") + std::string(name);
    };
    compare(shell.mount, web.mount, "mount");
    compare(shell.network, web.network, "network");
    compare(shell.pid, web.pid, "process");
    if (!shared.empty())
        return "the engine started its web process in the shell's own namespaces (" + shared + ")";
    if (web.mount.empty() || web.network.empty() || web.pid.empty())
        return "the web process's namespaces could not be read";
    return {};
}

} // namespace orvane::web
