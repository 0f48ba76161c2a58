#pragma once

// The desktop service "opener": links to the desktop's handler, files shown
// in the file manager, and the link-click script in the shell's own pages
// that sends new-window links to the desktop instead of the window.

#include "core/service.h"

namespace orvane::services {

class OpenerService final : public Service {
  public:
    std::string_view name() const override { return "opener"; }
    std::string page_script() const override;
    // The live site may not call open_url, so its link clicks are left to
    // the window, which sends links that leave the site to the desktop.
    bool injects_into(PageContext context) const override { return context == PageContext::Local; }
    bool handle(App& app, Invocation& call) override;
};

} // namespace orvane::services
