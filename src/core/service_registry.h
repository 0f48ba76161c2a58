#pragma once

#include "core/service.h"

#include <memory>
#include <string_view>
#include <vector>

namespace orvane {

// Desktop services in registration order. Names are unique: registering a
// name again removes the earlier entry and appends the new one.
class ServiceRegistry {
  public:
    void add(std::unique_ptr<Service> service) {
        std::erase_if(services_, [&](const auto& s) { return s->name() == service->name(); });
        services_.push_back(std::move(service));
    }
    Service* find(std::string_view name) const {
        for (const auto& s : services_)
            if (s->name() == name)
                return s.get();
        return nullptr;
    }
    const std::vector<std::unique_ptr<Service>>& all() const { return services_; }

  private:
    std::vector<std::unique_ptr<Service>> services_;
};

} // namespace orvane
