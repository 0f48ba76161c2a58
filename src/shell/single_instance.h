#pragma once

// The single-instance guard: the first instance owns a well-known name on
// the session bus; a later start hands its command line over and ends.

#include "shell/service.h"

#include <functional>
#include <string>
#include <vector>

namespace orvane {

using HandOff = std::function<void(App&, std::vector<std::string> argv, std::string cwd)>;

class SingleInstance final : public Service {
public:
    explicit SingleInstance(HandOff callback) : callback_(std::move(callback)) {}
    std::string_view name() const override { return "single-instance"; }

private:
    HandOff callback_;
};

} // namespace orvane
