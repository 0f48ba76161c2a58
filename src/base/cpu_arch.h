#pragma once

// The processor architecture the shell is built for, and the names it goes
// by. The build facts (the os service's `arch`, the app info record) use the
// toolchain's family names; the update server's platform keys use the names
// its packages are published under, which differ for 32-bit x86 and ARM.

#include <string_view>

namespace orvane {

enum class CpuArch { X86_64, Aarch64, X86, Arm, Riscv64, Powerpc64, Unknown };

// The architecture this translation unit is compiled for.
constexpr CpuArch build_cpu_arch() {
#if defined(__x86_64__)
    return CpuArch::X86_64;
#elif defined(__aarch64__)
    return CpuArch::Aarch64;
#elif defined(__i386__)
    return CpuArch::X86;
#elif defined(__arm__)
    return CpuArch::Arm;
#elif defined(__riscv) && __riscv_xlen == 64
    return CpuArch::Riscv64;
#elif defined(__powerpc64__)
    return CpuArch::Powerpc64;
#else
    return CpuArch::Unknown;
#endif
}

// Each architecture's names: the one the build facts report, and the one in
// the update server's platform keys and its {{arch}} placeholder.
struct CpuArchNames {
    CpuArch arch;
    std::string_view fact;
    std::string_view update;
};

inline constexpr CpuArchNames kCpuArchNames[] = {
    {CpuArch::X86_64, "x86_64", "x86_64"},
    {CpuArch::Aarch64, "aarch64", "aarch64"},
    {CpuArch::X86, "x86", "i686"},
    {CpuArch::Arm, "arm", "armv7"},
    {CpuArch::Riscv64, "riscv64", "riscv64"},
    {CpuArch::Powerpc64, "powerpc64", "powerpc64"},
};

// By value: a pointer into the table is not a constant expression under the
// sanitizers.
constexpr CpuArchNames cpu_arch_names(CpuArch arch) {
    for (const auto& names : kCpuArchNames)
        if (names.arch == arch)
            return names;
    return {CpuArch::Unknown, "unknown", "unknown"};
}

// The name the build facts report.
constexpr std::string_view arch_fact_name(CpuArch arch) {
    return cpu_arch_names(arch).fact;
}

// The name in the update server's platform keys and its {{arch}} placeholder.
constexpr std::string_view arch_update_name(CpuArch arch) {
    return cpu_arch_names(arch).update;
}

} // namespace orvane
