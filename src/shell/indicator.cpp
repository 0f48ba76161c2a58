#include "shell/indicator.h"

#include "base/glib_ptr.h"
#include "base/main_thread.h"

namespace orvane::indicator {

namespace {

// Values of the library's public enumerations.
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

// The key under which a menu widget carries its entry's id; Menu::create stores it and on_activate
// reads it.
constexpr const char* kMenuIdKey = "orvane-menu-id";

} // namespace

Result<MenuEntry> menu_item(std::string id, std::string text, bool enabled) {
    // The id is all that the menu handler receives, so an item without one could not be told
    // apart.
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
    // Taken over at once: if a later item fails, the early return destroys self and its destructor
    // cleans up the half-built menu.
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
                // The widget owns its copy of the id, freed together with it, so the id does not
                // depend on the entries moved below.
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
    // The handlers carry this object's address, and the widgets can outlive it if someone else
    // still holds a reference to the menu.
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

Result<std::unique_ptr<TrayIcon>> TrayIcon::build(IconSpec spec) {
    require_main_thread("TrayIcon::build");
    const Library* lib = ORVANE_TRY(library());
    IconDirectory* directory = ORVANE_TRY(icon_directory());
    if (spec.id.empty())
        return make_error("a tray icon needs an id");

    std::unique_ptr<TrayIcon> self(new TrayIcon(std::move(spec)));
    self->library_ = lib;
    self->icon_file_ = ORVANE_TRY(directory->write(icon_stem(self->spec_.id), self->spec_.icon));

    // The icon is looked up by name in the directory given as theme path, hence without its
    // extension: "app-0.png" is passed as "app-0".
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
    // Either menu is owned by this TrayIcon, through spec_ or empty_menu_. Without on_menu_event,
    // a handler already set on the menu is left in place.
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
