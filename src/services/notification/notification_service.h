#pragma once

// The desktop service "notification": desktop notifications for the shell's
// own pages, and the page script that routes their Notification interface to
// them. The live site may not call the service; its web notifications are
// delivered by the window itself.

#include "core/service.h"

namespace orvane::services {

class NotificationService final : public Service {
  public:
    std::string_view name() const override { return "notification"; }
    std::string page_script() const override;
    bool injects_into(PageContext context) const override { return context == PageContext::Local; }
    bool handle(App& app, Invocation& call) override;
};

} // namespace orvane::services
