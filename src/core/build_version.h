#pragma once

// The version this binary reports and updates from: a build setting of its
// variant (the project's version unless a test variant sets another). The
// binary carries it as a marker in its own bytes, the prefix below followed
// by the version and a NUL, so that an update can tell which release a
// program file is without running it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#define ORVANE_VERSION_MARKER_PREFIX "ORVANE-DESKTOP-VERSION:"

namespace orvane::config {

inline constexpr std::string_view kVersionMarkerPrefix = ORVANE_VERSION_MARKER_PREFIX;

std::string_view build_version();

// The version a program file carries in its marker; nothing when it carries
// none, or markers that disagree (a copy in debug information is the same
// text).
std::optional<std::string> version_in_program(std::span<const std::uint8_t> bytes);

} // namespace orvane::config
