#pragma once

// A small file of the user's own data that the shell keeps across runs (the
// remembered permissions, the live site's zoom level): read whole, and
// written whole, private to the user, so that a crash leaves the old text or
// the new one, never a mix.

#include "base/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// The file's text; none when there is no such file.
Result<std::optional<std::string>> read_kept_file(const std::filesystem::path& path);

// Writes the text in place of the file's, making its folder when missing.
Status write_kept_file(const std::filesystem::path& path, std::string_view text);

} // namespace orvane
