#pragma once

// The desktop service "os": the operating system's facts, gathered when the
// service is constructed, injected into every page and answered to queries.

#include "services/os/os_facts.h"
#include "shell/service.h"

namespace orvane::services {

class OsService final : public Service {
  public:
    OsService() : OsService(os::gather_facts()) {}
    explicit OsService(os::OsFacts facts) : facts_(std::move(facts)) {}

    std::string_view name() const override { return "os"; }
    std::string page_script() const override { return os::facts_script(facts_); }
    bool handle(App& app, Invocation& call) override;

    const os::OsFacts& facts() const { return facts_; }

  private:
    os::OsFacts facts_;
};

} // namespace orvane::services
