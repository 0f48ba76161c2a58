/*
 * Creates a uniquely named directory and deletes it with its contents; an empty path_ means there
 * is nothing left to delete.
 */
#include "base/scratch_dir.h"

#include "base/os_error.h"

#include <cerrno>
#include <cstdlib>
#include <string>

namespace orvane {

Result<ScratchDir> ScratchDir::create(const std::filesystem::path& parent, std::string_view prefix) {
    // mkdtemp overwrites the six X characters in place, so pattern afterwards holds the real name.
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        return os_error(errno);
    return ScratchDir(std::filesystem::path(pattern));
}

void ScratchDir::remove() {
    if (path_.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
}

} // namespace orvane
