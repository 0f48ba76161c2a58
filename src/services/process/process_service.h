#pragma once

#include "shell/service.h"

namespace orvane::services {

class ProcessService final : public Service {
public:
    std::string_view name() const override { return "process"; }
};

} // namespace orvane::services
