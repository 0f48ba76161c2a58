// How the engine draws: decided from the environment and the driver files
// under a root, before the engine starts.

#include "base/rendering.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <map>

using namespace orvane;

namespace {

using Vars = std::map<std::string, std::string>;
using Set = std::vector<std::pair<std::string, std::string>>;

// Replaces the process environment with a map, so a case neither depends on nor alters the real
// one. An absent name gives nullptr while an empty value gives a pointer to "", and the decision
// treats these two differently. The returned pointers refer into the map, which outlives the call.
rendering::Decision decide_with(const Vars& vars, const std::filesystem::path& root) {
    return rendering::decide(
        [&](const char* name) -> const char* {
            auto it = vars.find(name);
            return it == vars.end() ? nullptr : it->second.c_str();
        },
        root);
}

} // namespace

TEST(Rendering, DecisionTable) {
    enum class Driver { None, Module, ProcFile };
    struct Case {
        const char* label;
        Vars vars;
        Driver driver;
        // The variables the decision asks to have set, empty when the engine or the user decides.
        // With the module present and the user's own 0, for example, nothing may be set and the
        // reason quotes the 0.
        Set set;
        const char* reason;
    };
    const Case cases[] = {
        {"no driver, nothing set", {}, Driver::None, {}, "rendering with the engine's default renderer"},
        {"the nvidia module",
         {},
         Driver::Module,
         {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}},
         "the DMA-BUF renderer is off: NVIDIA's proprietary driver is loaded (/sys/module/nvidia)"},
        {"the nvidia proc file",
         {},
         Driver::ProcFile,
         {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}},
         "the DMA-BUF renderer is off: NVIDIA's proprietary driver is loaded (/proc/driver/nvidia/version)"},
        {"the user's own 0 wins",
         {{"WEBKIT_DISABLE_DMABUF_RENDERER", "0"}},
         Driver::Module,
         {},
         "rendering as the environment says: WEBKIT_DISABLE_DMABUF_RENDERER=0"},
        {"the user's own 1, no driver",
         {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}},
         Driver::None,
         {},
         "rendering as the environment says: WEBKIT_DISABLE_DMABUF_RENDERER=1"},
        {"an empty value is set too",
         {{"WEBKIT_DISABLE_DMABUF_RENDERER", ""}},
         Driver::Module,
         {},
         "rendering as the environment says: WEBKIT_DISABLE_DMABUF_RENDERER="},
        {"compositing chosen by the user",
         {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}},
         Driver::Module,
         {},
         "rendering as the environment says: WEBKIT_DISABLE_COMPOSITING_MODE=1"},
        {"compositing 0 is the user's choice as well",
         {{"WEBKIT_DISABLE_COMPOSITING_MODE", "0"}},
         Driver::ProcFile,
         {},
         "rendering as the environment says: WEBKIT_DISABLE_COMPOSITING_MODE=0"},
        {"unrelated variables change nothing",
         {{"LIBGL_ALWAYS_SOFTWARE", "1"}, {"GDK_BACKEND", "x11"}},
         Driver::Module,
         {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}},
         "the DMA-BUF renderer is off: NVIDIA's proprietary driver is loaded (/sys/module/nvidia)"},
    };
    for (const auto& c : cases) {
        // A fresh root for each case, so that a driver file made for one case cannot influence the
        // next.
        orvane::testing::TempDir root;
        if (c.driver == Driver::Module)
            std::filesystem::create_directories(root.path() / "sys/module/nvidia");
        if (c.driver == Driver::ProcFile)
            orvane::testing::write_file(root.path() / "proc/driver/nvidia/version", "NVRM version: 550\n");
        // Other modules and drivers are no sign.
        std::filesystem::create_directories(root.path() / "sys/module/nouveau");
        // This name begins like the real driver's directory but holds no nvidia/version, so a
        // match by prefix would fail the cases that expect no driver.
        std::filesystem::create_directories(root.path() / "proc/driver/nvidia-uvm");
        auto decision = decide_with(c.vars, root.path());
        // The pairs are compared as a vector, so both their order and their number count.
        EXPECT_EQ(decision.set, c.set) << c.label;
        EXPECT_EQ(decision.reason, c.reason) << c.label;
    }
}

// Probing a path whose parents do not exist must count as no driver found, not end in an error or
// an exception.
TEST(Rendering, AMissingRootIsNoDriver) {
    auto decision = decide_with({}, "/nonexistent/orvane-root");
    EXPECT_TRUE(decision.set.empty());
}
