#include "shell/indicator.h"

#include "base/glib_ptr.h"
#include "base/main_thread.h"
#include "base/os_error.h"
#include "base/shared_library.h"
#include "base/xdg.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include <system_error>

namespace orvane::indicator {

namespace {

// Values of the library's public enumerations.
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

constexpr const char* kMenuIdKey = "orvane-menu-id";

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
        std::string_view rest = std::string_view(name).substr(kDirectoryPrefix.size());
        size_t dash = rest.find('-');
        if (dash == 0 || dash == std::string_view::npos)
            continue;
        pid_t pid = 0;
        auto [end, failed] = std::from_chars(rest.data(), rest.data() + dash, pid);
        if (failed != std::errc() || end != rest.data() + dash || pid <= 0)
            continue;
        struct stat st {};
        if (lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
            continue;
        if (kill(pid, 0) == 0 || errno != ESRCH)
            continue; // still running, or not ours to judge
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

} // namespace

Result<Library> open_library(std::span<const char* const> names) {
    std::string failures;
    for (const char* name : names) {
        auto opened = SharedLibrary::open(name);
        if (!opened) {
            failures += failures.empty() ? "" : "; ";
            failures += opened.error().message;
            continue;
        }
        SharedLibrary& handle = *opened;
        Library lib;
        lib.file = name;
        bool complete = handle.bind("app_indicator_new_with_path", lib.new_with_path) &&
                        handle.bind("app_indicator_set_status", lib.set_status) &&
                        handle.bind("app_indicator_set_menu", lib.set_menu) &&
                        handle.bind("app_indicator_set_icon_theme_path", lib.set_icon_theme_path) &&
                        handle.bind("app_indicator_set_icon_full", lib.set_icon_full) &&
                        handle.bind("app_indicator_set_title", lib.set_title) &&
                        handle.bind("app_indicator_set_label", lib.set_label);
        if (complete) {
            handle.keep(); // it registers GObject types: loaded for the life of the process
            return lib;
        }
        failures += failures.empty() ? "" : "; ";
        failures += std::string(name) + ": missing symbol " + handle.missing();
    }
    return make_error("no indicator library could be loaded: " + failures);
}

Result<const Library*> library() {
    static const Result<Library> loaded = open_library(kLibraryNames);
    if (!loaded)
        return loaded.error();
    return &loaded.value();
}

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
    directory->watch();
    return directory;
}

void IconDirectory::watch() {
    GRef<GFile> dir(g_file_new_for_path(dir_.path().c_str()));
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
        if (monitor_)
            g_signal_handlers_disconnect_by_data(monitor_.get(), this);
        watch();
    }
}

IconDirectory::~IconDirectory() {
    remove();
}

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
    do
        file = dir_.path() / (std::string(stem) + "-" + std::to_string(next_++) + ".png");
    while (std::filesystem::exists(file));
    GErrorPtr error;
    if (!gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", out_ptr(error), nullptr))
        return make_error("failed to write the icon file: " + error_message(error));
    written_.push_back({file, image.width, image.height, {image.rgba.begin(), image.rgba.end()}});
    return file;
}

void IconDirectory::discard(const std::filesystem::path& file) {
    if (file.empty())
        return;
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
    if (!gdk_screen_get_default())
        return;
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    gchar** paths = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &paths, &count);
    std::unique_ptr<gchar*, decltype(&g_strfreev)> owned(paths, &g_strfreev);
    for (gint i = 0; i < count; ++i)
        if (dir == paths[i])
            return;
    gtk_icon_theme_append_search_path(theme, dir.c_str());
}

Result<IconDirectory*> icon_directory() {
    auto& directory = shared_directory();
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

Result<MenuEntry> menu_item(std::string id, std::string text, bool enabled) {
    if (id.empty())
        return make_error("a menu item needs an id");
    return MenuEntry{MenuEntry::Kind::Item, std::move(id), std::move(text), enabled};
}

MenuEntry separator() {
    return MenuEntry{MenuEntry::Kind::Separator, {}, {}, true};
}

Result<std::unique_ptr<Menu>> Menu::create(std::vector<MenuEntry> entries) {
    require_main_thread("Menu::create");
    std::unique_ptr<Menu> self(new Menu());
    GtkWidget* menu = gtk_menu_new();
    if (!menu)
        return make_error("failed to create the menu");
    self->menu_ = GRef<GtkMenu>::sink(GTK_MENU(menu));
    for (const auto& entry : entries) {
        GtkWidget* widget = nullptr;
        if (entry.kind == MenuEntry::Kind::Separator) {
            widget = gtk_separator_menu_item_new();
        } else {
            // Plain label: no mnemonic is parsed and no accelerator is bound.
            widget = gtk_menu_item_new_with_label(entry.text.c_str());
            if (widget) {
                gtk_widget_set_sensitive(widget, entry.enabled);
                g_object_set_data_full(G_OBJECT(widget), kMenuIdKey, g_strdup(entry.id.c_str()), g_free);
                g_signal_connect(widget, "activate", G_CALLBACK(on_activate), self.get());
            }
        }
        if (!widget)
            return make_error("failed to create the menu item " + entry.id);
        gtk_widget_show(widget);
        gtk_menu_shell_append(GTK_MENU_SHELL(self->menu_.get()), widget);
    }
    self->entries_ = std::move(entries);
    return self;
}

Menu::~Menu() {
    if (!menu_)
        return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu_.get()));
    for (GList* c = children; c; c = c->next)
        g_signal_handlers_disconnect_by_data(c->data, this);
    g_list_free(children);
    gtk_widget_destroy(GTK_WIDGET(menu_.get()));
}

void Menu::on_activate(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<Menu*>(data);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kMenuIdKey));
    if (self->handler_ && id)
        self->handler_(id);
}

std::string icon_stem(std::string_view id) {
    std::string stem;
    for (char c : id) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        stem += plain ? c : '_';
    }
    return stem.empty() ? "icon" : stem;
}

Result<std::unique_ptr<TrayIcon>> TrayIcon::build(IconSpec spec) {
    require_main_thread("TrayIcon::build");
    const Library* lib = ORVANE_TRY(library());
    IconDirectory* directory = ORVANE_TRY(icon_directory());
    if (spec.id.empty())
        return make_error("a tray icon needs an id");

    std::unique_ptr<TrayIcon> self(new TrayIcon(std::move(spec)));
    self->library_ = lib;
    self->icon_file_ = ORVANE_TRY(directory->write(icon_stem(self->spec_.id), self->spec_.icon));

    std::string name = self->icon_file_.stem().string();
    self->indicator_ = GRef<GObject>(lib->new_with_path(self->spec_.id.c_str(), name.c_str(),
                                                        kCategoryApplicationStatus, directory->path().c_str()));
    GObject* indicator = self->indicator_.get();
    if (!indicator)
        return make_error("failed to create the indicator " + self->spec_.id);
    lib->set_icon_full(indicator, name.c_str(), self->spec_.id.c_str());
    if (self->spec_.title) {
        lib->set_title(indicator, self->spec_.title->c_str());
        lib->set_label(indicator, self->spec_.title->c_str(), "");
    }

    // Indicators register with the host only once they have a menu; an icon
    // without entries gets an empty one.
    if (!self->spec_.menu)
        self->empty_menu_ = ORVANE_TRY(Menu::create({}));
    Menu* menu = self->spec_.menu ? self->spec_.menu.get() : self->empty_menu_.get();
    if (self->spec_.on_menu_event)
        menu->set_handler(self->spec_.on_menu_event);
    lib->set_menu(indicator, menu->gtk_menu());
    lib->set_status(indicator, kStatusActive);
    return self;
}

TrayIcon::~TrayIcon() = default;

Status TrayIcon::set_icon(const config::Image& image) {
    require_main_thread("TrayIcon::set_icon");
    IconDirectory* directory = ORVANE_TRY(icon_directory());
    auto file = ORVANE_TRY(directory->write(icon_stem(spec_.id), image));
    std::string name = file.stem().string();
    library_->set_icon_theme_path(indicator_.get(), directory->path().c_str());
    library_->set_icon_full(indicator_.get(), name.c_str(), spec_.id.c_str());
    directory->discard(previous_file_);
    previous_file_ = std::exchange(icon_file_, std::move(file));
    return {};
}

} // namespace orvane::indicator
