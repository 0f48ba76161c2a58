#pragma once

#include "shell/service.h"

namespace orvane::services {

class AutostartService final : public Service {
public:
    std::string_view name() const override { return "autostart"; }
};

} // namespace orvane::services
