#pragma once

#include "shell/service.h"

namespace orvane::services {

class NotificationService final : public Service {
public:
    std::string_view name() const override { return "notification"; }
};

} // namespace orvane::services
