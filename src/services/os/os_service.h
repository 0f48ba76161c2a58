#pragma once

#include "shell/service.h"

namespace orvane::services {

class OsService final : public Service {
public:
    std::string_view name() const override { return "os"; }
};

} // namespace orvane::services
