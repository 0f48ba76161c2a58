#pragma once

// The desktop service "opener": links to the desktop's handler, files shown
// in the file manager, and the link-click script in every page that sends
// new-window links to the desktop instead of the window.

#include "shell/service.h"

namespace orvane::services {

class OpenerService final : public Service {
  public:
    std::string_view name() const override { return "opener"; }
    std::string page_script() const override;
    bool handle(App& app, Invocation& call) override;
};

} // namespace orvane::services
