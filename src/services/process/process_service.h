#pragma once

// The desktop service "process": exit and restart of the shell, both through
// the application's exit procedure (exit hooks first).

#include "shell/service.h"

namespace orvane::services {

class ProcessService final : public Service {
public:
    std::string_view name() const override { return "process"; }
    bool handle(App& app, Invocation& call) override;
};

} // namespace orvane::services
