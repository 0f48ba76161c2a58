#pragma once

// The desktop service "shell". Its open command is configured with no
// pattern that a path could pass, so it refuses every call.

#include "core/service.h"

#include <optional>
#include <string>
#include <string_view>

namespace orvane::services {

// The programs `with` may name, matched without regard to letter case; none
// when the name is not one of them.
std::optional<std::string> known_open_program(std::string_view name);

class ShellOpenService final : public Service {
  public:
    std::string_view name() const override { return "shell"; }
    bool handle(App& app, Invocation& call) override;
};

} // namespace orvane::services
