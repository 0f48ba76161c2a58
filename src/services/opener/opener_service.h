#pragma once

#include "shell/service.h"

namespace orvane::services {

class OpenerService final : public Service {
public:
    std::string_view name() const override { return "opener"; }
};

} // namespace orvane::services
