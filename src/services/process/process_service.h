#pragma once

// The desktop service "process": exit and restart of the shell, both through
// the application's exit procedure (exit hooks first).

#include "core/service.h"

#include <mutex>
#include <vector>

namespace orvane::services {

class ProcessService final : public Service {
  public:
    std::string_view name() const override { return "process"; }
    bool handle(App& app, Invocation& call) override;

  private:
    // Calls that end the process are held unanswered: the page sees no
    // answer, not the bridge's report of a call that ended without one.
    void hold(Invocation& call);

    std::mutex mutex_;
    std::vector<Invocation> held_;
};

} // namespace orvane::services
