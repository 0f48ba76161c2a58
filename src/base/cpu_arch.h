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

// The name the build facts report.
constexpr std::string_view arch_fact_name(CpuArch arch) {
    switch (arch) {
    case CpuArch::X86_64:
        return "x86_64";
    case CpuArch::Aarch64:
        return "aarch64";
    case CpuArch::X86:
        return "x86";
    case CpuArch::Arm:
        return "arm";
    case CpuArch::Riscv64:
        return "riscv64";
    case CpuArch::Powerpc64:
        return "powerpc64";
    case CpuArch::Unknown:
        break;
    }
    return "unknown";
}

// The name in the update server's platform keys and its {{arch}} placeholder.
constexpr std::string_view arch_update_name(CpuArch arch) {
    switch (arch) {
    case CpuArch::X86:
        return "i686";
    case CpuArch::Arm:
        return "armv7";
    default:
        return arch_fact_name(arch);
    }
}

} // namespace orvane
