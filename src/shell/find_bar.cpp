#include "shell/find_bar.h"

#include "base/find_policy.h"
#include "base/glib_callbacks.h"
#include "base/main_thread.h"

#include <deque>
#include <string>

namespace orvane {

namespace {

// The script that makes each new text be searched from the top of the page
// runs in a world of its own, out of the page's reach.
constexpr const char* kScriptWorld = "orvane-find";
constexpr const char* kClearSelection = "getSelection().removeAllRanges();";
constexpr guint32 kOptions = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

GtkWidget* icon_button(const char* icon, const char* name, const char* tooltip) {
    GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    gtk_widget_set_tooltip_text(button, tooltip);
    gtk_widget_set_can_focus(button, FALSE);
    // What assistive technology names it; the icon says nothing.
    atk_object_set_name(gtk_widget_get_accessible(button), name);
    return button;
}

} // namespace

struct FindBar::State {
    WebKitWebView* view;
    WebKitFindController* finder;
    GtkWidget* bar;
    GtkWidget* entry;
    GtkWidget* count_label;
    find::Count count;
    // The engine's answers still to come, in the order they were asked for;
    // only the answer to the newest text sets the count.
    std::deque<Asked> asked;
    unsigned generation = 0; // of the text searched, for its pending search
};

FindBar* FindBar::attach(MainWindow& window) {
    return orvane::attach(window.web_view(), "orvane-find-bar", std::unique_ptr<FindBar>(new FindBar(window)));
}

FindBar::FindBar(MainWindow& window) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.view = window.web_view();
    s.finder = webkit_web_view_get_find_controller(s.view);

    s.bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_style_context_add_class(gtk_widget_get_style_context(s.bar), "top");
    gtk_widget_set_halign(s.bar, GTK_ALIGN_END);
    gtk_widget_set_valign(s.bar, GTK_ALIGN_START);
    gtk_widget_set_margin_end(s.bar, 24);
    s.entry = gtk_search_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(s.entry), "Find in page");
    gtk_entry_set_width_chars(GTK_ENTRY(s.entry), 24);
    atk_object_set_name(gtk_widget_get_accessible(s.entry), "Find in page");
    s.count_label = gtk_label_new("");
    gtk_label_set_width_chars(GTK_LABEL(s.count_label), 10);
    gtk_style_context_add_class(gtk_widget_get_style_context(s.count_label), "dim-label");
    GtkWidget* previous = icon_button("go-up-symbolic", "Previous match", "Previous match (Shift+Enter)");
    GtkWidget* next = icon_button("go-down-symbolic", "Next match", "Next match (Enter)");
    GtkWidget* close = icon_button("window-close-symbolic", "Close", "Close (Escape)");
    for (GtkWidget* child : {s.entry, s.count_label, previous, next, close})
        gtk_box_pack_start(GTK_BOX(s.bar), child, FALSE, FALSE, 0);
    gtk_widget_show_all(s.bar);
    gtk_widget_hide(s.bar);
    window.add_overlay(s.bar);

    connect(s.entry, "search-changed", [this](GtkSearchEntry*) { search(); });
    connect(previous, "clicked", [this](GtkButton*) { step(false); });
    connect(next, "clicked", [this](GtkButton*) { step(true); });
    connect(close, "clicked", [this](GtkButton*) { this->close(); });
    // A page that loads while the bar is open is searched for its text.
    connect(s.view, "load-changed", [this](WebKitWebView*, WebKitLoadEvent event) {
        if (event == WEBKIT_LOAD_FINISHED && is_open())
            search();
    });
    connect(s.finder, "found-text", [this](WebKitFindController*, guint count) { on_found(count); });
    connect(s.finder, "failed-to-find-text", [this](WebKitFindController*) { on_not_found(); });
}

// The bar's widgets go with the window; the find controller with the view,
// whose data this is.
FindBar::~FindBar() = default;

bool FindBar::is_open() const {
    return gtk_widget_get_visible(state_->bar);
}

bool FindBar::has_focus() const {
    GtkWidget* toplevel = gtk_widget_get_toplevel(state_->bar);
    GtkWidget* focus = GTK_IS_WINDOW(toplevel) ? gtk_window_get_focus(GTK_WINDOW(toplevel)) : nullptr;
    return is_open() && focus && (focus == state_->bar || gtk_widget_is_ancestor(focus, state_->bar));
}

void FindBar::open() {
    require_main_thread("FindBar::open");
    State& s = *state_;
    bool was_open = is_open();
    gtk_widget_show(s.bar);
    gtk_widget_grab_focus(s.entry); // selects the text, so typing replaces it
    if (!was_open)
        search();
}

void FindBar::next() {
    step(true);
}

void FindBar::previous() {
    step(false);
}

void FindBar::close() {
    require_main_thread("FindBar::close");
    State& s = *state_;
    if (!is_open())
        return;
    ++s.generation; // a search still waiting to start is dropped
    s.asked.clear();
    s.count.clear();
    show_count();
    webkit_find_controller_search_finish(s.finder);
    gtk_widget_hide(s.bar);
    gtk_widget_grab_focus(GTK_WIDGET(s.view));
}

void FindBar::search() {
    State& s = *state_;
    std::string text = gtk_entry_get_text(GTK_ENTRY(s.entry));
    unsigned generation = ++s.generation;
    if (text.empty()) {
        s.asked.clear();
        s.count.clear();
        show_count();
        webkit_find_controller_search_finish(s.finder);
        return;
    }
    // The engine searches on from the page's selection (its last match
    // among them); without one it starts at the top, so the first match it
    // finds is match 1.
    auto [done, data] = async_callback([this, generation, text](GObject* source, GAsyncResult* result) {
        GErrorPtr ignored;
        GRef<JSCValue> value(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, out_ptr(ignored)));
        State& s = *state_;
        if (generation != s.generation)
            return;
        s.asked.push_back(Asked::NewText);
        webkit_find_controller_search(s.finder, text.c_str(), kOptions, find::kMaxMatches);
    });
    // The view owns this bar: the answer comes while both live, or never.
    webkit_web_view_evaluate_javascript(s.view, kClearSelection, -1, kScriptWorld, nullptr, nullptr, done, data);
}

void FindBar::step(bool forward) {
    require_main_thread("FindBar::step");
    State& s = *state_;
    if (!is_open()) {
        open();
        return;
    }
    // Nothing found yet (or the last search found nothing): the page may
    // have changed, so the text is searched again.
    if (s.count.total() == 0) {
        search();
        return;
    }
    s.asked.push_back(Asked::Step);
    if (forward) {
        s.count.next();
        webkit_find_controller_search_next(s.finder);
    } else {
        s.count.previous();
        webkit_find_controller_search_previous(s.finder);
    }
    show_count();
}

void FindBar::on_found(unsigned count) {
    State& s = *state_;
    if (s.asked.empty())
        return;
    Asked asked = s.asked.front();
    s.asked.pop_front();
    // A step's answer counts only its own match; the count stands.
    if (asked == Asked::NewText && s.asked.empty()) {
        s.count.found(count);
        show_count();
    }
}

void FindBar::on_not_found() {
    State& s = *state_;
    if (s.asked.empty())
        return;
    s.asked.pop_front();
    if (s.asked.empty()) {
        s.count.none();
        show_count();
    }
}

void FindBar::show_count() {
    gtk_label_set_text(GTK_LABEL(state_->count_label), state_->count.label().c_str());
}

} // namespace orvane
