// The build target's architecture: the names each consumer uses, and that
// the updater and the build facts take the compiled target's, not a fixed one.

#include "base/cpu_arch.h"
#include "services/os/os_facts.h"
#include "services/updater/updater.h"
#include "vault/credentials.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

using namespace orvane;

TEST(CpuArch, NamesOfEachTarget) {
    struct Case {
        CpuArch arch;
        std::string_view fact;
        std::string_view update;
    };
    const Case cases[] = {
        {CpuArch::X86_64, "x86_64", "x86_64"},
        {CpuArch::Aarch64, "aarch64", "aarch64"},
        {CpuArch::X86, "x86", "i686"},
        {CpuArch::Arm, "arm", "armv7"},
        {CpuArch::Riscv64, "riscv64", "riscv64"},
        {CpuArch::Powerpc64, "powerpc64", "powerpc64"},
        {CpuArch::Unknown, "unknown", "unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(arch_fact_name(c.arch), c.fact);
        EXPECT_EQ(arch_update_name(c.arch), c.update) << c.fact;
    }
}

TEST(CpuArch, ConsumersTakeTheCompiledTarget) {
    // Found here from the compiler's own macros, independently of the header.
#if defined(__x86_64__)
    constexpr std::string_view fact = "x86_64", update = "x86_64";
#elif defined(__aarch64__)
    constexpr std::string_view fact = "aarch64", update = "aarch64";
#elif defined(__i386__)
    constexpr std::string_view fact = "x86", update = "i686";
#elif defined(__arm__)
    constexpr std::string_view fact = "arm", update = "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
    constexpr std::string_view fact = "riscv64", update = "riscv64";
#else
    constexpr std::string_view fact = "unknown", update = "unknown";
    GTEST_SKIP() << "no expectation for this target";
#endif
    EXPECT_EQ(arch_fact_name(build_cpu_arch()), fact);
    EXPECT_EQ(updater::kArch, update);
    EXPECT_EQ(os::gather_facts().arch, fact);
    EXPECT_EQ(vault::app_info("0.1.0")["arch"], std::string(fact));
}

TEST(CpuArch, UpdaterAsksForTheMachineItRunsOn) {
    // The kernel's machine name, and the package a build of this word size
    // running there needs; a fixed name would fail on every other machine.
    utsname machine{};
    ASSERT_EQ(::uname(&machine), 0);
    const std::string_view name = machine.machine;
    const bool wide = sizeof(void*) == 8;
    std::string_view expected;
    if (name == "x86_64")
        expected = wide ? "x86_64" : "i686";
    else if (name == "aarch64")
        expected = wide ? "aarch64" : "armv7";
    else if (name == "i386" || name == "i486" || name == "i586" || name == "i686")
        expected = "i686";
    else if (name.starts_with("armv7") || name.starts_with("armv8"))
        expected = "armv7";
    else if (name == "riscv64")
        expected = "riscv64";
    ASSERT_FALSE(expected.empty()) << "no expectation for machine " << name;
    EXPECT_EQ(updater::kArch, expected);
}
