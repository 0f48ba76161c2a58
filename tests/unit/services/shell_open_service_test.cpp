#include "services/shell_open/shell_open_service.h"

#include "test_support.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using testing::call;
using testing::FakeApp;
using testing::settled;

const std::string kRefusal = "Scoped command argument at position 0 was found, but failed regex validation [^\\s\\S]";

TEST(ShellOpenService, OpenRefusesEveryPathWithTheValidationText) {
    FakeApp app;
    services::ShellOpenService service;
    const Json cases[] = {
        {{"path", "https://example.com/"}},
        {{"path", "/usr/bin/xterm"}},
        {{"path", ""}},
        {{"path", "https://example.com/"}, {"with", "firefox"}},
        {{"path", "https://example.com/"}, {"with", "Google Chrome"}},
        {{"path", "https://example.com/"}, {"with", "XDG-OPEN"}},
        {{"path", "https://example.com/"}, {"with", nullptr}},
    };
    for (const auto& args : cases)
        EXPECT_EQ(settled(call(service, app, "open", args)), std::make_pair(false, Json(kRefusal))) << args;
}

TEST(ShellOpenService, UnknownProgramsAndBadArgumentsAreRejectedFirst) {
    FakeApp app;
    services::ShellOpenService service;
    EXPECT_EQ(settled(call(service, app, "open", {{"path", "https://example.com/"}, {"with", "xterm"}})),
              std::make_pair(false, Json("invalid args `with` for command `open`: unknown program xterm")));
    EXPECT_EQ(settled(call(service, app, "open", {{"path", "x"}, {"with", "sh -c id"}})),
              std::make_pair(false, Json("invalid args `with` for command `open`: unknown program sh -c id")));
    EXPECT_EQ(
        settled(call(service, app, "open", Json::object())),
        std::make_pair(false, Json("invalid args `path` for command `open`: command open missing required key path")));
    EXPECT_EQ(settled(call(service, app, "open", {{"path", 1}})),
              std::make_pair(false, Json("invalid args `path` for command `open`: invalid type: integer `1`, "
                                         "expected a string")));
    for (const char* other : {"execute", "spawn", "kill", "stdin_write"})
        EXPECT_FALSE(call(service, app, other, {{"program", "sh"}}).handled) << other;
}

TEST(ShellOpenService, KnownProgramsIgnoreLetterCase) {
    const std::pair<const char*, const char*> known[] = {
        {"open", "open"},
        {"START", "start"},
        {"xdg-open", "xdg-open"},
        {"Gio", "gio"},
        {"gnome-open", "gnome-open"},
        {"kde-open", "kde-open"},
        {"wslview", "wslview"},
        {"FireFox", "firefox"},
        {"chrome", "chrome"},
        {"google chrome", "chrome"},
        {"Chromium", "chromium"},
        {"safari", "safari"},
    };
    for (const auto& [name, program] : known)
        EXPECT_EQ(services::known_open_program(name), std::optional<std::string>(program)) << name;
    for (const char* unknown : {"", "google-chrome", "firefox ", "/usr/bin/firefox", "sh"})
        EXPECT_EQ(services::known_open_program(unknown), std::nullopt) << unknown;
}

} // namespace
} // namespace orvane
