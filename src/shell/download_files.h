#pragma once

// Files that pages download: the name a site suggests made safe to use as
// one file name, and moving a finished download into place without ever
// replacing an existing file. Plain logic over POSIX calls; the web engine
// glue is shell/downloads.

#include "base/result.h"

#include <string>
#include <string_view>

namespace orvane::downloads {

inline constexpr std::size_t kNameMax = 255; // bytes, as file systems count

// One file name from a suggested one: no directory parts, no leading dots
// or blanks, no control characters, valid UTF-8, at most kNameMax bytes
// (the extension kept), and "download" when nothing is left.
std::string clean_file_name(std::string_view suggested);

// The n-th alternative of a clean name: n == 0 is the name itself, then
// "name (1).ext", "name (2).ext" ... still within kNameMax bytes.
std::string numbered_name(std::string_view name, unsigned n);

// The folder downloads go to: the user's download directory, or
// ~/Downloads when none is set.
std::string download_folder();

// Moves the finished file `temp` (a name inside the folder `dir`) to the
// first free numbered alternative of `name` there, never replacing a file.
// Returns the name it got.
Result<std::string> place_file(const std::string& dir, const std::string& temp, const std::string& name);

} // namespace orvane::downloads
