#pragma once

// The desktop service "os": the operating system's facts, gathered when the
// service is constructed, injected into every page and answered to queries.

#include "core/service.h"
#include "services/os/os_facts.h"

#include <future>

namespace orvane::services {

class OsService final : public Service {
  public:
    // Gathering starts now, once, on a thread of its own: asking lsb_release
    // takes a noticeable time, and a second instance ends before the facts
    // are needed.
    OsService() : facts_(std::async(std::launch::async, [] { return os::gather_facts(); }).share()) {}
    explicit OsService(os::OsFacts facts) {
        std::promise<os::OsFacts> ready;
        ready.set_value(std::move(facts));
        facts_ = ready.get_future().share();
    }

    std::string_view name() const override { return "os"; }
    std::string page_script() const override { return os::facts_script(facts()); }
    bool handle(App& app, Invocation& call) override;

    const os::OsFacts& facts() const { return facts_.get(); }

  private:
    std::shared_future<os::OsFacts> facts_;
};

} // namespace orvane::services
