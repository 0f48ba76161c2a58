/*
 * Keeps a private directory of PNG files for tray icons and puts back what a cleaner deletes from
 * it. Creating it first clears leftovers of ended processes, then starts a file monitor. Each
 * image written is also kept in memory in written_, from which restore rebuilds missing files
 * under their old names once the monitor reports a loss. icon_directory creates the one shared
 * instance on first use, and remove_icon_directory empties it, after which writing fails.
 */
#include "shell/icon_directory.h"

#include "base/main_thread.h"
#include "base/os_error.h"
#include "base/xdg.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

namespace orvane::indicator {

namespace {

// Handed out by reference so that icon_directory can fill it, while remove_icon_directory can look
// without creating anything.
std::unique_ptr<IconDirectory>& shared_directory() {
    static std::unique_ptr<IconDirectory> directory;
    return directory;
}

constexpr std::string_view kDirectoryPrefix = "orvane-tray-";

// Removes our own icon directories whose process no longer exists.
void remove_stale_directories(const std::filesystem::path& base) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
        std::string name = entry.path().filename().string();
        if (!name.starts_with(kDirectoryPrefix))
            continue;
        // For "orvane-tray-4321-ab12" the rest is "4321-ab12", the dash is at 4 and the process id
        // is 4321. A name like "orvane-tray-12x-ab" is left alone, because the number must reach
        // right up to the dash. Zero is refused since kill would take it as our own process group.
        std::string_view rest = std::string_view(name).substr(kDirectoryPrefix.size());
        size_t dash = rest.find('-');
        if (dash == 0 || dash == std::string_view::npos)
            continue;
        pid_t pid = 0;
        auto [end, failed] = std::from_chars(rest.data(), rest.data() + dash, pid);
        if (failed != std::errc() || end != rest.data() + dash || pid <= 0)
            continue;
        struct stat st {};
        // lstat doesn't follow links, so a symbolic link with a fitting name is not taken for a
        // directory; directories of other users are skipped too.
        if (lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
            continue;
        // Signal 0 delivers nothing and only tests whether the process exists. Only ESRCH proves
        // it gone; a refusal for lack of permission means it is running.
        if (kill(pid, 0) == 0 || errno != ESRCH)
            continue; // still running, or not ours to judge
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

} // namespace

// Prefers the runtime directory if it exists, then the cache directory, then the temporary one.
// The cache directory need not exist yet, as create makes the parent.
std::filesystem::path default_icon_parent() {
    if (const char* runtime = env("XDG_RUNTIME_DIR"); runtime && g_file_test(runtime, G_FILE_TEST_IS_DIR))
        return runtime;
    if (auto cache = xdg::cache_home(); !cache.empty())
        return cache;
    return g_get_tmp_dir();
}

Result<std::unique_ptr<IconDirectory>> IconDirectory::create(const std::filesystem::path& parent) {
    std::filesystem::path base = parent.empty() ? default_icon_parent() : parent;
    if (g_mkdir_with_parents(base.c_str(), 0700) != 0)
        return make_error("failed to create the icon directory's parent " + base.string() + ": " +
                          os_error_text(errno));
    remove_stale_directories(base);
    // The name carries our process id, so a later run can tell a leftover.
    auto made = ScratchDir::create(base, std::string(kDirectoryPrefix) + std::to_string(getpid()) + "-");
    if (!made)
        return make_error("failed to create the icon directory: " + made.error().message);
    std::unique_ptr<IconDirectory> directory(new IconDirectory(std::move(made).value()));
    // The monitor and timer callbacks keep a raw pointer to this object, so it must stay at one
    // address; moving the unique_ptr doesn't change that.
    directory->watch();
    return directory;
}

void IconDirectory::watch() {
    GRef<GFile> dir(g_file_new_for_path(dir_.path().c_str()));
    // WATCH_MOVES makes renames and moves arrive as events of their own, which on_changed treats
    // like deletions. If no monitor can be had, icons still work but are not restored.
    monitor_ = GRef<GFileMonitor>(g_file_monitor_directory(dir.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr));
    if (monitor_)
        g_signal_connect(monitor_.get(), "changed", G_CALLBACK(on_changed), this);
}

void IconDirectory::on_changed(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer data) {
    auto* self = static_cast<IconDirectory*>(data);
    if (event != G_FILE_MONITOR_EVENT_DELETED && event != G_FILE_MONITOR_EVENT_MOVED_OUT &&
        event != G_FILE_MONITOR_EVENT_RENAMED)
        return;
    // A cleaner removes file after file: one restore after it is done.
    self->restore_timer_.after(std::chrono::milliseconds(200), [self] { self->restore(); });
}

void IconDirectory::restore() {
    if (dir_.path().empty())
        return;
    bool recreated = !std::filesystem::is_directory(dir_.path());
    if (recreated && g_mkdir_with_parents(dir_.path().c_str(), 0700) != 0)
        return;
    // Only missing files are encoded again, under the same path, so paths returned by write become
    // valid again. A failed save is passed over; its entry stays in written_ for a later restore.
    for (const auto& written : written_) {
        if (std::filesystem::exists(written.file))
            continue;
        GBytesPtr bytes(g_bytes_new(written.rgba.data(), written.rgba.size()));
        GRef<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, written.width,
                                                         written.height, written.width * 4));
        if (pixbuf)
            gdk_pixbuf_save(pixbuf.get(), written.file.c_str(), "png", nullptr, nullptr);
    }
    // A directory made anew needs a watch of its own.
    if (recreated) {
        // The old monitor is disconnected before watch replaces it, so that it can't call
        // on_changed for the directory that is gone.
        if (monitor_)
            g_signal_handlers_disconnect_by_data(monitor_.get(), this);
        watch();
    }
}

IconDirectory::~IconDirectory() {
    remove();
}

// The order matters: the timer and the monitor are stopped before the files go, otherwise our own
// deletions would schedule a restore that makes the directory again.
void IconDirectory::remove() {
    restore_timer_.reset();
    if (monitor_) {
        g_signal_handlers_disconnect_by_data(monitor_.get(), this);
        g_file_monitor_cancel(monitor_.get());
        monitor_ = {};
    }
    dir_.remove();
}

Result<std::filesystem::path> IconDirectory::write(std::string_view stem, const config::Image& image) {
    if (dir_.path().empty())
        return make_error("the icon directory has been removed");
    // The pixels must be tightly packed RGBA, since the pixbuf reads width * 4 bytes per row: a
    // 22x22 image needs exactly 22 * 22 * 4 = 1936 bytes. Widening before multiplying keeps large
    // sizes from overflowing int.
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4)
        return make_error("invalid icon image: " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                          " with " + std::to_string(image.rgba.size()) + " bytes");
    GBytesPtr bytes(g_bytes_new(image.rgba.data(), image.rgba.size()));
    GRef<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                     image.height, image.width * 4));
    if (!pixbuf)
        return make_error("failed to create the icon image");
    std::filesystem::path file;
    // The counter moves on with each try, so an existing file is never overwritten: with the stem
    // "mail" and the counter at 7, "mail-7.png" is tried, then "mail-8.png" if that is taken.
    do
        file = dir_.path() / (std::string(stem) + "-" + std::to_string(next_++) + ".png");
    while (std::filesystem::exists(file));
    GErrorPtr error;
    if (!gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", out_ptr(error), nullptr))
        return make_error("failed to write the icon file: " + error_message(error));
    // Recorded only once the save has succeeded, with its own copy of the pixels, so restore
    // doesn't depend on the caller's image.
    written_.push_back({file, image.width, image.height, {image.rgba.begin(), image.rgba.end()}});
    return file;
}

void IconDirectory::discard(const std::filesystem::path& file) {
    if (file.empty())
        return;
    // Forgotten before it is deleted: the deletion also triggers the monitor, and a restore would
    // otherwise bring the file back.
    std::erase_if(written_, [&](const Written& written) { return written.file == file; });
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

// The indicator library's status-icon fallback (used when no status-notifier
// host is present) looks for the indicator's theme path in the default icon
// theme's search path and, when it is missing, reads past the end of the
// search-path array. With our directory already on the path the lookup ends
// at a match, inside the array.
static void add_to_icon_theme_path(const std::filesystem::path& dir) {
    // The default icon theme belongs to the default screen, so without a screen there is no path
    // to extend.
    if (!gdk_screen_get_default())
        return;
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    gchar** paths = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &paths, &count);
    // GTK returns a newly allocated array that the caller must free; this owner does so on the
    // early return as well.
    std::unique_ptr<gchar*, decltype(&g_strfreev)> owned(paths, &g_strfreev);
    for (gint i = 0; i < count; ++i)
        if (dir == paths[i])
            return;
    gtk_icon_theme_append_search_path(theme, dir.c_str());
}

Result<IconDirectory*> icon_directory() {
    auto& directory = shared_directory();
    // After remove_icon_directory the object still exists, so it is returned as it is and no
    // second directory is made; write then reports the removal.
    if (!directory) {
        directory = ORVANE_TRY(IconDirectory::create());
        add_to_icon_theme_path(directory->path());
    }
    return directory.get();
}

void remove_icon_directory() {
    if (auto& directory = shared_directory())
        directory->remove();
}

// Works byte by byte, so "my app/1" becomes "my_app_1" and a two-byte UTF-8 letter becomes two
// underscores. No slash or dot survives, which keeps the stem a single path component. Different
// ids can give the same stem, such as "a.b" and "a/b"; the number added by write keeps their files
// apart.
std::string icon_stem(std::string_view id) {
    std::string stem;
    for (char c : id) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        stem += plain ? c : '_';
    }
    return stem.empty() ? "icon" : stem;
}

} // namespace orvane::indicator
