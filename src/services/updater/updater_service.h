#pragma once

// The desktop service `updater`: check, download, install and
// download_and_install, run on the worker pool.

#include "core/service.h"

#include <memory>

namespace orvane::updater {
class Updater;
}

namespace orvane::services {

class UpdaterService final : public Service {
  public:
    UpdaterService();
    ~UpdaterService() override;

    std::string_view name() const override { return "updater"; }
    Status setup(App& app) override;
    bool handle(App& app, Invocation& call) override;

    // The work behind the commands; set by setup (tests may set their own).
    void use(std::shared_ptr<const updater::Updater> updater);
    // Runs one command to its answer on the calling thread; false when the
    // command is not one of this service's.
    bool run(Invocation& call) const;

  private:
    std::shared_ptr<const updater::Updater> updater_;
};

} // namespace orvane::services
