// Whether the engine kept its promise of a sandbox, from the namespaces its
// web process runs in.

#include "web/web_sandbox_policy.h"

#include <gtest/gtest.h>

using namespace orvane::web;

TEST(WebSandboxPolicy, NamespacesOfItsOwnOrWhichAreShared) {
    const ProcessNamespaces shell{"mnt:[1]", "net:[2]", "pid:[3]"};
    struct Case {
        ProcessNamespaces web;
        const char* shortfall;
    } cases[] = {
        {{"mnt:[7]", "net:[8]", "pid:[9]"}, ""},
        {shell, "the engine started its web process in the shell's own namespaces (mount, network, process)"},
        {{"mnt:[1]", "net:[8]", "pid:[9]"}, "the engine started its web process in the shell's own namespaces (mount)"},
        {{"mnt:[7]", "net:[2]", "pid:[3]"},
         "the engine started its web process in the shell's own namespaces (network, process)"},
        {{"", "net:[8]", "pid:[9]"}, "the web process's namespaces could not be read"},
        {{"mnt:[7]", "net:[8]", ""}, "the web process's namespaces could not be read"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sandbox_shortfall(shell, c.web), c.shortfall) << c.web.mount << " " << c.web.network;
    // What the shell could not read of itself is no evidence either way.
    EXPECT_EQ(sandbox_shortfall({"", "", ""}, {"mnt:[7]", "net:[8]", "pid:[9]"}), "");
}
