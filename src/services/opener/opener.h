#pragma once

// Handing links to the desktop's default handler and showing files in the
// file manager. No shell is involved anywhere: every program gets its
// arguments as an argument vector.

#include "base/result.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace orvane::opener {

// Whether the URL may be opened under the scope entries ({"url": glob}): no
// deny entry matches and some allow entry does. A glob covers the whole URL.
bool url_allowed(const std::string& url, const std::vector<nlohmann::json>& allow,
                 const std::vector<nlohmann::json>& deny);

// "Not allowed to open url {url}" plus " with {program}" when one was given.
std::string not_allowed_text(const std::string& url, const std::optional<std::string>& with);

// The argument vectors to try, in order: the program when given, else the
// desktop's launchers (wslview first under WSL).
std::vector<std::vector<std::string>> launch_commands(const std::string& url, const std::optional<std::string>& with,
                                                      bool wsl);

bool running_under_wsl();

// Starts the program detached in a session of its own and does not wait for
// it; a failure to start gives the operating system's error text.
Status spawn_detached(const std::vector<std::string>& argv);

// The whole open_url command after decoding.
Status open_url(const std::string& url, std::optional<std::string> with, const std::vector<nlohmann::json>& allow,
                const std::vector<nlohmann::json>& deny);

// The whole reveal_item_in_dir command after decoding.
Status reveal_items(const std::vector<std::string>& paths);

} // namespace orvane::opener
