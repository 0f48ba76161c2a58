#pragma once

// The desktop service "autostart": switches launch at login on and off with
// an entry in the user's autostart directory.

#include "core/service.h"
#include "services/autostart/launch_entry.h"

#include <optional>

namespace orvane::services {

class AutostartService final : public Service {
  public:
    std::string_view name() const override { return "autostart"; }
    // Builds the launch record; fails when the executable's path is unknown.
    Status setup(App& app) override;
    bool handle(App& app, Invocation& call) override;

  private:
    std::optional<autostart::LaunchRecord> record_;
};

} // namespace orvane::services
