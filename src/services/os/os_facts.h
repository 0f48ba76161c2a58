#pragma once

// Facts about the operating system, gathered once at start and given to every
// page as a frozen global object.

#include "services/os/os_version.h"

#include <nlohmann/json.hpp>

#include <string>

namespace orvane::os {

struct OsFacts {
    std::string eol = "\n";
    std::string os_type = "linux";
    std::string platform = "linux";
    std::string family = "unix";
    std::string version;
    std::string arch;
    std::string exe_extension;
};

// The architecture this binary was built for, as the page sees it.
std::string build_arch();

OsFacts gather_facts(const VersionSources& sources);
// With the machine's own sources (lsb_release and /etc).
OsFacts gather_facts();

nlohmann::json facts_json(const OsFacts& facts);

// The page script defining the frozen facts global.
std::string facts_script(const OsFacts& facts);

} // namespace orvane::os
