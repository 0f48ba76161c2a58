#pragma once

// Whether the engine kept its promise of a sandbox, judged by what it did:
// the namespaces its web process runs in against the shell's own.

#include <string>

namespace orvane::web {

// The namespaces of one process, as /proc/PID/ns/* names them
// ("mnt:[4026531832]"); empty where they could not be read.
struct ProcessNamespaces {
    std::string mount;
    std::string network;
    std::string pid;
};

// Why a web process runs outside the sandbox, or empty when it has a mount,
// network and process namespace of its own.
std::string sandbox_shortfall(const ProcessNamespaces& shell, const ProcessNamespaces& web);

} // namespace orvane::web
