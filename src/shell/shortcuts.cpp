#include "shell/shortcuts.h"

#include "base/glib_callbacks.h"
#include "base/shortcut_policy.h"
#include "shell/tray.h"
#include "web/page_recovery.h"

#include <memory>

namespace orvane {

namespace {

using shortcuts::Action;

constexpr const char* kKey = "orvane-shortcuts";

struct Shortcuts {
    App& app;
    WebKitWebView* view;
    FindBar& find;
    PageZoom& zoom;
};

shortcuts::KeyPress read_key(GdkEventKey* event) {
    shortcuts::KeyPress key;
    key.keyval = event->keyval;
    key.ctrl = (event->state & GDK_CONTROL_MASK) != 0;
    key.shift = (event->state & GDK_SHIFT_MASK) != 0;
    key.alt = (event->state & GDK_MOD1_MASK) != 0;
    key.super = (event->state & (GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK)) != 0;
    // The same key in the first layout, for shortcuts on a non-Latin one.
    guint latin = 0;
    GdkKeymap* keymap = event->window ? gdk_keymap_get_for_display(gdk_window_get_display(event->window)) : nullptr;
    if (keymap && gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode,
                                                      GdkModifierType(event->state & GDK_SHIFT_MASK), 0, &latin,
                                                      nullptr, nullptr, nullptr))
        key.latin_keyval = latin;
    return key;
}

bool perform(Shortcuts& shortcuts, Action action) {
    switch (action) {
    case Action::None: return false;
    case Action::OpenFind: shortcuts.find.open(); break;
    case Action::FindNext: shortcuts.find.next(); break;
    case Action::FindPrevious: shortcuts.find.previous(); break;
    case Action::CloseFind: shortcuts.find.close(); break;
    case Action::ZoomIn: shortcuts.zoom.zoom_in(); break;
    case Action::ZoomOut: shortcuts.zoom.zoom_out(); break;
    case Action::ZoomReset: shortcuts.zoom.reset(); break;
    case Action::Reload: web::reload_page(shortcuts.view, web::Cache::Use); break;
    case Action::ReloadBypassingCache: web::reload_page(shortcuts.view, web::Cache::Bypass); break;
    case Action::Quit: tray::handle_menu_event(shortcuts.app, "quit"); break; // the tray's Quit
    }
    return true;
}

// Before anything else of the window sees the key. A key for the view is
// left to the page first (on_page_left_key); keys in the shell's bars are
// the shell's.
gboolean on_window_key(GtkWidget* window, GdkEventKey* event, gpointer view) {
    auto* shortcuts = attached<Shortcuts>(view, kKey);
    if (!shortcuts)
        return FALSE;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
    if (focus == GTK_WIDGET(shortcuts->view))
        return FALSE;
    shortcuts::Where where{shortcuts->find.is_open(), shortcuts->find.has_focus()};
    return perform(*shortcuts, shortcuts::action_for(read_key(event), where));
}

// A key the page left alone.
gboolean on_page_left_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* shortcuts = static_cast<Shortcuts*>(data);
    shortcuts::Where where{shortcuts->find.is_open(), false};
    return perform(*shortcuts, shortcuts::action_for(read_key(event), where));
}

} // namespace

void attach_shortcuts(MainWindow& window, App& app, FindBar& find, PageZoom& zoom) {
    WebKitWebView* view = window.web_view();
    auto* shortcuts = attach(view, kKey, std::make_unique<Shortcuts>(app, view, find, zoom));
    // The view hands the page every key; one the page did not handle comes
    // back to the view a second time, after the view's own handler, and only
    // then reaches this one.
    g_signal_connect_after(view, "key-press-event", G_CALLBACK(on_page_left_key), shortcuts);
    // Goes with the view, whose data the shortcuts are.
    g_signal_connect_object(window.gtk_window(), "key-press-event", G_CALLBACK(on_window_key), view, G_CONNECT_DEFAULT);
}

} // namespace orvane
