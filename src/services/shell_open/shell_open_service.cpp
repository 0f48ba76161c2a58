#include "services/shell_open/shell_open_service.h"

#include "base/logger.h"
#include "base/text.h"
#include "core/app.h"
#include "core/args.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace orvane::services {

namespace {

constexpr std::string_view kTarget = "orvane::shell";

// A class that no character belongs to: no path can ever pass it.
constexpr std::string_view kNeverMatches = "[^\\s\\S]";

Status open(const Invocation& call) {
    (void)ORVANE_TRY(args::required<std::string>(call, "path"));
    auto with = ORVANE_TRY(args::optional<std::string>(call, "with"));
    if (with && !known_open_program(*with))
        return make_error(args::invalid_args("with", call.command, "unknown program " + *with));
    ORVANE_WARN(kTarget, "The `open` command was called, but the shell configuration denies calls from pages; "
                         "the configuration must enable it or give a validation pattern");
    return make_error("Scoped command argument at position 0 was found, but failed regex validation " +
                      std::string(kNeverMatches));
}

} // namespace

std::optional<std::string> known_open_program(std::string_view name) {
    std::string key = text::lower(name);
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> programs = {{
        {"open", "open"},
        {"start", "start"},
        {"xdg-open", "xdg-open"},
        {"gio", "gio"},
        {"gnome-open", "gnome-open"},
        {"kde-open", "kde-open"},
        {"wslview", "wslview"},
        {"firefox", "firefox"},
        {"chrome", "chrome"},
        {"google chrome", "chrome"},
        {"chromium", "chromium"},
        {"safari", "safari"},
    }};
    for (const auto& [alias, program] : programs)
        if (alias == key)
            return std::string(program);
    return std::nullopt;
}

bool ShellOpenService::handle(App& app, Invocation& call) {
    if (call.command != "open")
        return false;
    app.spawn_call(std::move(call), [](Invocation& call) { call.settle(open(call)); });
    return true;
}

} // namespace orvane::services
