#pragma once

// The desktop service "log": installs the process-wide logger at start and
// takes the page's log records.

#include "core/service.h"

namespace orvane::services {

class LogService final : public Service {
  public:
    std::string_view name() const override { return "log"; }
    Status setup(App& app) override;
    bool handle(App& app, Invocation& call) override;
};

} // namespace orvane::services
