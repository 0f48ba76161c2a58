/*
 * Prepares a web view with media settings, a rebuilt context menu and spell checking that starts
 * on demand. attach_browser_features sets the switches and connects the signal handlers, which do
 * the rest as the user acts. Spell checking belongs to the web context, so the first key press or
 * non-primary click in one view turns it on for the other views of that context.
 */
#include "shell/browser_features.h"

#include "base/glib_ptr.h"
#include "base/logger.h"
#include "base/spelling.h"
#include "shell/navigation.h"
#include "web/context_menu.h"
#include "web/navigation_policy.h"

#include <string>
#include <vector>

namespace orvane {

namespace {

constexpr std::string_view kTarget = "orvane_desktop_lib::browser";

void on_open_in_browser(GSimpleAction* action, GVariant*, gpointer data) {
    // The address travels on the action itself, because data already carries the App. It is null
    // if the action was made without a link.
    const char* uri = static_cast<const char*>(g_object_get_data(G_OBJECT(action), "orvane-uri"));
    if (uri)
        open_in_browser(*static_cast<App*>(data), uri);
}

// Takes the stock menu apart and refills it in the order arrange gives. Returning TRUE keeps the
// menu from being shown.
gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                         gpointer data) {
    // These references keep the items alive once remove_all has dropped the menu's own.
    std::vector<GRef<WebKitContextMenuItem>> items;
    std::vector<WebKitContextMenuAction> stock;
    for (GList* at = webkit_context_menu_get_items(menu); at; at = at->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(at->data);
        items.push_back(GRef<WebKitContextMenuItem>::ref(item));
        // Separators get an entry too, so that stock[i] describes items[i] and the indexes from
        // arrange fit both.
        stock.push_back(webkit_context_menu_item_is_separator(item) ? WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                                                                    : webkit_context_menu_item_get_stock_action(item));
    }
    const char* link = webkit_hit_test_result_context_is_link(hit) ? webkit_hit_test_result_get_link_uri(hit) : nullptr;
    web::context_menu::Target target;
    target.link_opens_in_browser = link && web::opens_in_browser(link);
    target.developer_extras = webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view));

    webkit_context_menu_remove_all(menu);
    for (const auto& entry : web::context_menu::arrange(stock, target)) {
        // An index puts an original item back: 2 appends items[2]. The other kind of entry stands
        // for the added browser item.
        if (const auto* index = std::get_if<std::size_t>(&entry)) {
            webkit_context_menu_append(menu, items[*index].get());
            continue;
        }
        GRef<GSimpleAction> action(g_simple_action_new("open-link-in-browser", nullptr));
        // The action is activated after this handler has returned, when the hit result's string
        // may be gone, so it carries a copy that is freed with it.
        g_object_set_data_full(G_OBJECT(action.get()), "orvane-uri", g_strdup(link), g_free);
        g_signal_connect(action.get(), "activate", G_CALLBACK(on_open_in_browser), data);
        webkit_context_menu_append(
            menu, webkit_context_menu_item_new_from_gaction(G_ACTION(action.get()), "Open Link in Browser", nullptr));
    }
    return webkit_context_menu_get_n_items(menu) == 0; // no empty menu
}

void enable_spell_checking(WebKitWebContext* context) {
    // The handlers call this on every key press, so all but the first call for a context must end
    // here cheaply.
    if (webkit_web_context_get_spell_checking_enabled(context))
        return;
    std::vector<std::string> names;
    for (const char* const* name = g_get_language_names(); name && *name; ++name)
        names.emplace_back(*name);
    auto languages = spelling::languages(names);
    std::vector<const char*> list;
    std::string joined;
    for (const auto& language : languages) {
        // These pointers reach into languages, which must stay unchanged until WebKit has been
        // given the list.
        list.push_back(language.c_str());
        joined += (joined.empty() ? "" : ", ") + language;
    }
    // WebKit finds the end of the list by this null.
    list.push_back(nullptr);
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    webkit_web_context_set_spell_checking_languages(context, list.data());
    ORVANE_INFO(kTarget, "spell-checking in ", joined);
}

// A dictionary costs several megabytes, so it is loaded when the user first
// types or asks for a context menu (or pastes with the middle button), not at
// start: a window nobody types in never pays for it. These run before the
// view hands the event to the page, so the first word typed is checked too.
gboolean on_key_press(WebKitWebView* view, GdkEvent*, gpointer) {
    enable_spell_checking(webkit_web_view_get_context(view));
    // FALSE lets the event go on to the page; TRUE would swallow the key.
    return FALSE;
}

gboolean on_button_press(WebKitWebView* view, GdkEventButton* event, gpointer) {
    // Primary clicks are ordinary page use and load no dictionary.
    if (event->button != GDK_BUTTON_PRIMARY)
        enable_spell_checking(webkit_web_view_get_context(view));
    return FALSE;
}

} // namespace

// A second call for the same view would connect each handler again, so one click would rebuild the
// menu twice.
void attach_browser_features(WebKitWebView* view, App& app) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    // Capture is asked for per request (shell/permissions.h); real-time
    // calls need the engine's peer connections beside it.
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_webrtc(settings, TRUE);
    webkit_settings_set_enable_mock_capture_devices(settings, app.context().deployment.mock_capture_devices);
    webkit_settings_set_enable_media(settings, TRUE);
    webkit_settings_set_enable_fullscreen(settings, TRUE);
    // The handler keeps a bare pointer to app, and so does each action it creates; app must
    // outlive the view and its menus.
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), &app);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), nullptr);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), nullptr);
}

} // namespace orvane
