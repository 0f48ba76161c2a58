/*
 * Reads and writes a whole file through GLib, passing the text of its GError on as the error of
 * the result.
 */
#include "base/kept_file.h"

#include "base/glib_ptr.h"

#include <glib.h>

#include <system_error>

namespace orvane {

Result<std::optional<std::string>> read_kept_file(const std::filesystem::path& path) {
    GCharPtr text;
    gsize length = 0;
    GErrorPtr error;
    if (!g_file_get_contents(path.c_str(), out_ptr(text), &length, out_ptr(error))) {
        // A missing file is a success holding no value, so callers can tell it from an empty file,
        // which gives "".
        if (g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT))
            return std::optional<std::string>();
        return make_error(error_message(error));
    }
    return std::optional<std::string>(std::string(text.get(), length));
}

Status write_kept_file(const std::filesystem::path& path, std::string_view text) {
    std::error_code ignored;
    // The error is dropped here because a folder that could not be made also makes the write below
    // fail, and that error is returned.
    std::filesystem::create_directories(path.parent_path(), ignored);
    GErrorPtr error;
    if (!g_file_set_contents_full(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0600, out_ptr(error)))
        return make_error(error_message(error));
    return {};
}

} // namespace orvane
