#pragma once

// Desktop notifications: the page's options, strictly decoded, and the
// notification sent to the desktop's notification server.

#include "base/result.h"

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::notification {

struct Attachment {
    std::string id;
    std::string url;
};

// Every member is decoded, and so validated, though only title, body, sound
// and icon have an effect on this desktop.
struct Options {
    std::optional<std::int32_t> id;
    std::optional<std::string> channel_id;
    std::optional<std::string> title;
    std::optional<std::string> body;
    std::optional<nlohmann::json> schedule;
    std::optional<std::string> large_body;
    std::optional<std::string> summary;
    std::optional<std::string> action_type_id;
    std::optional<std::string> group;
    bool group_summary = false;
    std::optional<std::string> sound;
    std::vector<std::string> inbox_lines;
    std::optional<std::string> icon;
    std::optional<std::string> large_icon;
    std::optional<std::string> icon_color;
    std::vector<Attachment> attachments;
    nlohmann::json extra = nlohmann::json::object();
    bool ongoing = false;
    bool auto_cancel = false;
    bool silent = false;
};

// The reason text when a member has the wrong type; unknown members are
// ignored.
Result<Options> decode_options(const nlohmann::json& value);

struct DesktopNotification {
    std::string app_name;
    std::uint32_t replaces_id = 0;
    std::string app_icon;
    std::string summary;
    std::string body;
    // The desktop-entry hint: the desktop groups the notification under the
    // launcher and applies its sound and do-not-disturb rules.
    std::string desktop_entry;
    std::optional<std::string> sound_name; // the "sound-name" hint, when given
    std::int32_t expire_timeout = -1;
    // Action keys and labels; none for a page's notify.
    std::vector<std::pair<std::string, std::string>> actions;
};

DesktopNotification build(const Options& options, const std::string& executable_name, const std::string& product_name);

// The last component of the running executable's path.
std::string executable_name();

// The arguments of a Notify call, as a floating value. The body is escaped
// for the servers that read it as markup.
GVariant* notify_parameters(const DesktopNotification& notification);

// One Notify call on the session bus; the returned id is not used.
Status send(const DesktopNotification& notification);

} // namespace orvane::notification
