#pragma once

// Our tray toolkit: application indicators of the desktop's status-notifier
// protocol with GTK menus, over the library opened at run time
// (indicator_library) and the folder of their icon files (icon_directory).

#include "base/glib_ptr.h"
#include "base/result.h"
#include "core/config.h"
#include "shell/icon_directory.h"
#include "shell/indicator_library.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::indicator {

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

} // namespace orvane::indicator
