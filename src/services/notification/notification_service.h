#pragma once

// The desktop service "notification": desktop notifications for pages, and
// the page script that routes the page's own Notification interface to them.

#include "shell/service.h"

namespace orvane::services {

class NotificationService final : public Service {
  public:
    std::string_view name() const override { return "notification"; }
    std::string page_script() const override;
    bool handle(App& app, Invocation& call) override;
};

} // namespace orvane::services
