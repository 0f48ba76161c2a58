#pragma once

// The folder of the tray's icon files: indicators take their icon as a file.

#include "base/glib_callbacks.h"
#include "base/glib_ptr.h"
#include "base/result.h"
#include "base/scratch_dir.h"
#include "core/config.h"

#include <gio/gio.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::indicator {

// Where icon directories go by default: XDG_RUNTIME_DIR, which lives as
// long as the session and is never cleaned behind our back, else the
// user's cache directory.
std::filesystem::path default_icon_parent();

// A private directory (mode 0700) holding the icon files, since indicators
// take their icon as a file. A file or the directory removed while the
// program runs (a cleaner of old files) is written again, under the same
// name, so that a panel that reads the icon later still finds it.
class IconDirectory {
  public:
    // Makes a fresh directory under `parent` (default_icon_parent() by
    // default). Directories left by our processes that have ended without
    // their exit clean-up (killed by a signal) are removed first.
    static Result<std::unique_ptr<IconDirectory>> create(const std::filesystem::path& parent = {});
    ~IconDirectory();
    IconDirectory(const IconDirectory&) = delete;
    IconDirectory& operator=(const IconDirectory&) = delete;

    const std::filesystem::path& path() const { return dir_.path(); }

    // Writes the image as PNG under a name never used before in this
    // directory: hosts cache icons by name, so a changed icon needs a new one.
    Result<std::filesystem::path> write(std::string_view stem, const config::Image& image);
    // Removes a file written here that no icon shows any more; it is not
    // written again.
    void discard(const std::filesystem::path& file);

    // Removes the directory and everything in it; safe to call again.
    void remove();

  private:
    explicit IconDirectory(ScratchDir dir) : dir_(std::move(dir)) {}
    static void on_changed(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer self);
    void watch();
    // Writes again what went missing.
    void restore();

    ScratchDir dir_;
    unsigned next_ = 0;
    // Each file with a copy of its pixels: the image it was written from
    // may be gone by the time a cleaner removes the file.
    struct Written {
        std::filesystem::path file;
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> rgba;
    };
    std::vector<Written> written_;
    GRef<GFileMonitor> monitor_;
    PendingCall restore_timer_;
};

// The process-wide icon directory, made at the first icon; null before.
Result<IconDirectory*> icon_directory();
// Removes the process-wide icon directory (at exit).
void remove_icon_directory();

// Icon file stems keep only characters every host accepts in an icon name.
std::string icon_stem(std::string_view id);

} // namespace orvane::indicator
