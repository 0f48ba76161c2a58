#pragma once

// Our tray toolkit: application indicators of the desktop's status-notifier
// protocol with GTK menus. The indicator library is opened at run time, so
// the program starts (without a tray) where the desktop has none.

#include "base/glib_callbacks.h"
#include "base/glib_ptr.h"
#include "base/result.h"
#include "base/scratch_dir.h"
#include "core/config.h"

#include <gtk/gtk.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::indicator {

// Tried in this order; the first that opens and offers every entry point wins.
inline constexpr std::array<const char*, 4> kLibraryNames = {"libayatana-appindicator3.so.1", "libappindicator3.so.1",
                                                             "libayatana-appindicator3.so", "libappindicator3.so"};

// The entry points we use; the library's own headers are never included.
struct Library {
    std::string file; // the name it was opened by
    GObject* (*new_with_path)(const char* id, const char* icon_name, int category, const char* theme_path) = nullptr;
    void (*set_status)(GObject* indicator, int status) = nullptr;
    void (*set_menu)(GObject* indicator, GtkMenu* menu) = nullptr;
    void (*set_icon_theme_path)(GObject* indicator, const char* path) = nullptr;
    void (*set_icon_full)(GObject* indicator, const char* icon_name, const char* description) = nullptr;
    void (*set_title)(GObject* indicator, const char* title) = nullptr;
    void (*set_label)(GObject* indicator, const char* label, const char* guide) = nullptr;
};

// Opens the first usable library among `names`. A library stays loaded for
// the life of the process once opened (it registers GObject types).
Result<Library> open_library(std::span<const char* const> names);

// The process-wide library, opened once from kLibraryNames; a failure is
// remembered and reported again.
Result<const Library*> library();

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

struct MenuEntry {
    enum class Kind { Item, Separator };
    Kind kind = Kind::Item;
    std::string id;
    std::string text;
    bool enabled = true;
};

Result<MenuEntry> menu_item(std::string id, std::string text, bool enabled);
MenuEntry separator();

using MenuHandler = std::function<void(std::string_view item_id)>;

// A GTK menu built from entries; item texts carry no mnemonic and no
// accelerator. Activating an item calls the handler with its id.
class Menu {
  public:
    static Result<std::unique_ptr<Menu>> create(std::vector<MenuEntry> entries);
    ~Menu();
    Menu(const Menu&) = delete;
    Menu& operator=(const Menu&) = delete;

    GtkMenu* gtk_menu() const { return menu_.get(); }
    const std::vector<MenuEntry>& entries() const { return entries_; }
    void set_handler(MenuHandler handler) { handler_ = std::move(handler); }

  private:
    Menu() = default;
    static void on_activate(GtkMenuItem* item, gpointer self);

    GRef<GtkMenu> menu_;
    std::vector<MenuEntry> entries_;
    MenuHandler handler_;
};

struct IconSpec {
    std::string id;
    std::optional<std::string> title; // shown by the indicator as text beside the icon
    config::Image icon;
    std::unique_ptr<Menu> menu; // none: the host gets an empty menu
    MenuHandler on_menu_event;
};

// One indicator, active from the moment it is built until the process ends.
// Main thread only.
class TrayIcon {
  public:
    static Result<std::unique_ptr<TrayIcon>> build(IconSpec spec);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    const std::string& id() const { return spec_.id; }
    const std::filesystem::path& icon_file() const { return icon_file_; }
    // Shows the image, written as a new file; the file shown two images ago
    // is removed, so an icon that changes all day leaves two files.
    Status set_icon(const config::Image& image);

  private:
    explicit TrayIcon(IconSpec spec) : spec_(std::move(spec)) {}

    IconSpec spec_;
    const Library* library_ = nullptr;
    std::unique_ptr<Menu> empty_menu_;
    std::filesystem::path icon_file_;
    // The file shown before icon_file_: kept for a host still reading it.
    std::filesystem::path previous_file_;
    // Last, so it goes first: the indicator lets go of its menu before the
    // menu is destroyed.
    GRef<GObject> indicator_;
};

// Icon file stems keep only characters every host accepts in an icon name.
std::string icon_stem(std::string_view id);

} // namespace orvane::indicator
