#pragma once

#include "shell/service.h"

namespace orvane::services {

class UpdaterService final : public Service {
public:
    std::string_view name() const override { return "updater"; }
};

} // namespace orvane::services
