#include "services/os/os_facts.h"

#include "base/cpu_arch.h"
#include "texts/page_scripts.h"

#include <string_view>

namespace orvane::os {

std::string build_arch() {
    return std::string(arch_fact_name(build_cpu_arch()));
}

OsFacts gather_facts(const VersionSources& sources) {
    OsFacts facts;
    facts.version = version_text(detect_version(sources));
    facts.arch = build_arch();
    return facts;
}

OsFacts gather_facts() {
    // This runs lsb_release and waits for it, for up to the default limit of run_lsb_release.
    return gather_facts(VersionSources{run_lsb_release(), "/"});
}

nlohmann::json facts_json(const OsFacts& facts) {
    return nlohmann::json{{"eol", facts.eol},
                          {"os_type", facts.os_type},
                          {"platform", facts.platform},
                          {"family", facts.family},
                          {"version", facts.version},
                          {"arch", facts.arch},
                          {"exe_extension", facts.exe_extension}};
}

std::string facts_script(const OsFacts& facts) {
    std::string script(embedded::os_page_facts_js);
    constexpr std::string_view marker = "__ORVANE_OS_FACTS_JSON__";
    auto at = script.find(marker);
    // Escaped so that no text of the machine can end the script early.
    std::string json = facts_json(facts).dump(-1, ' ', true);
    if (at != std::string::npos)
        script.replace(at, marker.size(), json);
    return script;
}

} // namespace orvane::os
