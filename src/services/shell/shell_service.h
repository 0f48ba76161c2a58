#pragma once

#include "shell/service.h"

namespace orvane::services {

class ShellService final : public Service {
public:
    std::string_view name() const override { return "shell"; }
};

} // namespace orvane::services
